#pragma once
// A passing notice in the banner, such as "Received report.pdf in C:\Users\u\Downloads": it
// takes the label's place for a while, then the label says again that the screen is being
// controlled. User-interface thread.

#include <windows.h>

#include <string>

namespace ovwin {

constexpr UINT_PTR kBannerNoticeTimer = 1;  // the banner's WM_TIMER that ends the notice
constexpr UINT kBannerNoticeMs = 10'000;    // how long a notice stays

// Shows text in the banner's label and (re)starts the timer that ends it.
void showBannerNotice(HWND banner, const std::wstring& text);
// The label's own text again; the timer stops.
void endBannerNotice(HWND banner);

}  // namespace ovwin
