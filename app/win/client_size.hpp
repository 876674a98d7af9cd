#pragma once
// Sizing a window by its client area. User-interface thread.

#include <windows.h>

#include <optional>

namespace ovwin {

// Gives window a client area of width x height pixels, without changing its Z order: the
// outer size comes from AdjustWindowRectExForDpi with the window's styles (no menu) and DPI.
// The window moves to position if one is given.
void setClientSize(HWND window, int width, int height, std::optional<POINT> position);

}  // namespace ovwin
