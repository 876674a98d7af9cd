#pragma once
// The main window's parts that other windows and the tests use: building its controls from the
// layout table and placing the banner. The window procedure is mainWindowProc
// (window_classes.hpp). User-interface thread only.

#include <windows.h>

#include <span>
#include <string>

#include "app/win/app_context.hpp"

namespace ovwin {

// The debugger line written once the host runs: "[host] UDP port 9000\n".
constexpr const char* kUdpPortLine = "UDP port ";

// Creates the sixteen controls of the main window, scaled by its DPI, with their fonts and cue
// banners, in the order of the layout table (the Tab order); keeps the handles in context.
void createMainControls(HWND parent, AppContext& context);

// WM_APP_BANNER: shown centred at the top of the work area, sized by the main window's DPI,
// topmost and without taking the focus; hidden when show is false.
void placeBanner(HWND banner, int dpi, bool show);

// WM_DPICHANGED of the main window: the fonts remade for dpi, the controls of the main window
// and the banner placed and sized anew, the window moved to the suggested rectangle.
void applyMainWindowDpi(HWND window, AppContext& context, int dpi, const RECT& suggested);

// Places and sizes the children of parent (in creation order) as items give them at dpi,
// each with its font from fonts.
void layOutControls(HWND parent, std::span<const ov::ControlItem> items, int dpi,
                    const UiFonts& fonts);

// Puts text on the clipboard as CF_UNICODETEXT for owner; false (and nothing changed) when
// the clipboard cannot be opened.
bool copyToClipboard(HWND owner, const std::wstring& text);

}  // namespace ovwin
