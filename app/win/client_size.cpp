/*
 * Works out the outer window size for a wanted client area from the window's current styles and
 * DPI, then resizes the window, moving it only on request.
 */
#include "app/win/client_size.hpp"

#include "app/win/ui_fonts.hpp"

namespace ovwin {
void setClientSize(HWND window, int width, int height, std::optional<POINT> position) {
    RECT outer{0, 0, width, height};
    AdjustWindowRectExForDpi(&outer, static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)), FALSE,
                             static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE)),
                             static_cast<UINT>(windowDpi(window)));
    UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
    if (!position)
        flags |= SWP_NOMOVE;
    const POINT at = position.value_or(POINT{0, 0});
    // The adjusted left and top can be negative, so the size is the difference of the edges.
    SetWindowPos(window, nullptr, at.x, at.y, outer.right - outer.left, outer.bottom - outer.top,
                 flags);
}

}  // namespace ovwin
