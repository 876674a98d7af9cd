#pragma once
// What the windows of the process share: the instance, the one host controller, the main
// window and banner with the main window's controls, the fonts and the banner's brush. Owned
// by the program's start-up function and handed to each window as its creation parameter.
// User-interface thread only, except mainWindow, which the host's threads read to post their
// notices.

#include <windows.h>

#include <atomic>
#include <string>
#include <vector>

#include "app/win/ui_fonts.hpp"

class HostController;

namespace ovwin {

constexpr const wchar_t* kMainWindowClass = L"OrvaneMain";
constexpr const wchar_t* kViewerWindowClass = L"OrvaneViewer";
constexpr const wchar_t* kBannerWindowClass = L"OrvaneBanner";
constexpr const wchar_t* kProgramTitle = L"Orvane Remote";
constexpr COLORREF kBannerColour = RGB(200, 40, 40);

struct MainControls {
    HWND idLabel = nullptr;
    HWND pinLabel = nullptr;
    HWND statusLabel = nullptr;
    HWND allowControl = nullptr;    // the check box
    HWND shareClipboard = nullptr;  // the check box under it
    HWND shareAudio = nullptr;      // the sound's check box
    HWND partnerField = nullptr;
    HWND pinField = nullptr;
    std::vector<HWND> all;  // every control, in the order of the layout table
};

struct AppContext {
    HINSTANCE instance = nullptr;
    HostController* controller = nullptr;  // null only in tests of single windows
    // Set while the main window exists: the target of WM_APP_STATUS and WM_APP_BANNER.
    std::atomic<HWND> mainWindow{nullptr};
    HWND banner = nullptr;
    MainControls controls;
    std::wstring signalingStatus;  // the host's last "Ready" or "Offline" notice
    // A line kept under every status: what video lacks on this system (no Media Foundation).
    std::wstring videoNotice;
    UiFonts fonts;
    int dpi = 96;  // the main window's: the fonts, its layout and the banner's follow it
    HBRUSH bannerBrush = nullptr;  // made on first use, kept to the end of the process
};

}  // namespace ovwin
