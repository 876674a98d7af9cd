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

}  // namespace ovwin
