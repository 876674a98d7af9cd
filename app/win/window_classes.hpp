#pragma once
// The three window classes of the program and their window procedures.

#include <windows.h>

namespace ovwin {

LRESULT CALLBACK mainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK bannerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK viewerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Registers "OrvaneMain", "OrvaneViewer" and "OrvaneBanner": class style 0, icon 1 of the
// executable, the arrow cursor, no menu; only the banner has a background brush (its red).
// False if any registration fails.
bool registerWindowClasses(HINSTANCE instance);

// The object a window was created for (CreateWindowExW's last argument), kept in
// GWLP_USERDATA from WM_NCCREATE on; null before then and after the window let go of it.
template <class T>
T* windowState(HWND window, UINT message, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    return reinterpret_cast<T*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

}  // namespace ovwin
