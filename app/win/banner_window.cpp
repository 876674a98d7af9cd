// The banner: a red strip with a label and "Disconnect", shown while a partner controls this
// computer. Placed by the main window (placeBanner); its procedure is bannerWindowProc.

#include "app/host_controller.hpp"
#include "app/win/app_context.hpp"
#include "app/win/banner_notice.hpp"
#include "app/win/window_classes.hpp"
#include "view/win/window_layout.hpp"

namespace ovwin {
namespace {

constexpr COLORREF kBannerText = RGB(255, 255, 255);

// At the main window's DPI, which the banner's size follows (placeBanner).
void createBannerControls(HWND banner, const AppContext& context) {
    const int dpi = context.dpi;
    for (const ov::ControlItem& item : ov::bannerControls()) {
        const bool button = item.kind == ov::ControlKind::PushButton;
        const ov::PixelRect at = ov::scaledRect(item, dpi);
        const DWORD style =
            WS_CHILD | WS_VISIBLE | (button ? BS_PUSHBUTTON : SS_CENTERIMAGE | SS_ENDELLIPSIS);
        HWND control = CreateWindowExW(0, button ? L"BUTTON" : L"STATIC", item.text, style, at.x,
                                       at.y, at.width, at.height, banner,
                                       reinterpret_cast<HMENU>(static_cast<INT_PTR>(item.id)),
                                       context.instance, nullptr);
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(context.fonts.normal()), FALSE);
    }
}

}  // namespace

LRESULT CALLBACK bannerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    AppContext* context = windowState<AppContext>(window, message, lParam);
    if (context == nullptr)
        return DefWindowProcW(window, message, wParam, lParam);
    switch (message) {
        case WM_CREATE:
            createBannerControls(window, *context);
            return 0;
        case WM_CTLCOLORSTATIC: {
            const auto dc = reinterpret_cast<HDC>(wParam);
            SetTextColor(dc, kBannerText);
            SetBkColor(dc, kBannerColour);
            if (context->bannerBrush == nullptr)
                context->bannerBrush = CreateSolidBrush(kBannerColour);
            return reinterpret_cast<LRESULT>(context->bannerBrush);
        }
        case WM_COMMAND:
            // The session reports the end; the controller then hides the banner.
            if (LOWORD(wParam) == ov::kDisconnectId && HIWORD(wParam) == BN_CLICKED &&
                context->controller)
                context->controller->disconnect();
            return 0;
        case WM_TIMER:
            if (wParam == kBannerNoticeTimer)
                endBannerNotice(window);
            return 0;
        case WM_DESTROY:
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            return 0;
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace ovwin
