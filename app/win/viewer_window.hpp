#pragma once
// A viewer window: one connection to a host, its picture letterboxed and scaled with
// StretchDIBits, its input forwarded, its notices shown as status text, title and warning
// box. Closing the window stops the connection and frees the viewer. User-interface thread;
// the window procedure is viewerWindowProc (window_classes.hpp).

#include <windows.h>

#include <string>

#include "app/win/app_context.hpp"

namespace ovwin {

constexpr int kViewerWidth = 1280;  // outer size before the first picture, scaled
constexpr int kViewerHeight = 760;
constexpr int kViewerFitOffset = 20;  // pixels from the work area's top left once fitted

// ViewerCore::start of the main window's "Connect": creates and shows the window (sized by
// the main window's DPI, context.dpi), then the viewer with its session and decode thread.
// The window is the viewer's owner from then on. False if the window could not be created.
bool openViewerWindow(const AppContext& context, const std::string& target, const std::string& pin);

// The program is ending: every viewer's warning box closes as if answered, so no modal loop
// holds the process open.
void endViewerMessageBoxes();

}  // namespace ovwin
