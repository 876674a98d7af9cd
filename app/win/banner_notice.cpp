#include "app/win/banner_notice.hpp"

#include "view/win/window_layout.hpp"

namespace ovwin {
namespace {

// The label is the banner's first control (the layout table's order).
HWND bannerLabel(HWND banner) {
    return GetWindow(banner, GW_CHILD);
}

}  // namespace

void showBannerNotice(HWND banner, const std::wstring& text) {
    if (HWND label = bannerLabel(banner)) {
        SetWindowTextW(label, text.c_str());
        SetTimer(banner, kBannerNoticeTimer, kBannerNoticeMs, nullptr);
    }
}

void endBannerNotice(HWND banner) {
    KillTimer(banner, kBannerNoticeTimer);
    if (HWND label = bannerLabel(banner))
        SetWindowTextW(label, ov::bannerControls().front().text);
}

}  // namespace ovwin
