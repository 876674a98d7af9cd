#include "app/win/window_classes.hpp"

#include "app/win/app_context.hpp"

namespace ovwin {
namespace {

constexpr int kIconResource = 1;  // icon group 1 of the executable

bool registerClass(HINSTANCE instance, const wchar_t* name, WNDPROC procedure, HBRUSH background) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = 0;
    wc.lpfnWndProc = procedure;
    wc.hInstance = instance;
    wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(kIconResource));
    wc.hIconSm = wc.hIcon;
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    wc.hbrBackground = background;
    wc.lpszClassName = name;
    return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace

bool registerWindowClasses(HINSTANCE instance) {
    // The banner's class brush belongs to the class for the life of the process.
    const bool main = registerClass(instance, kMainWindowClass, mainWindowProc, nullptr);
    const bool viewer = registerClass(instance, kViewerWindowClass, viewerWindowProc, nullptr);
    const bool banner = registerClass(instance, kBannerWindowClass, bannerWindowProc,
                                      CreateSolidBrush(kBannerColour));
    return main && viewer && banner;
}

}  // namespace ovwin
