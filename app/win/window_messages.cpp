/*
 * Carries text between threads in window messages: postText gives a heap copy to the queue, and
 * takeText turns the pointer back into an owner that frees it.
 */
#include "app/win/window_messages.hpp"

#include <cstring>

#include "base/win/wide_text.hpp"

namespace ovwin {

bool carriesText(UINT message) {
    return message == WM_APP_STATUS || message == WM_APP_VIEWER || message == WM_APP_FILE_ARRIVED;
}

bool postText(HWND window, UINT message, WPARAM wParam, std::string_view utf8) {
    const std::wstring wide = toWide(utf8);
    auto text = std::make_unique<wchar_t[]>(wide.size() + 1);
    std::memcpy(text.get(), wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
    if (!PostMessageW(window, message, wParam, reinterpret_cast<LPARAM>(text.get())))
        return false;
    text.release();  // the receiving window procedure frees it
    return true;
}

std::unique_ptr<wchar_t[]> takeText(LPARAM lParam) {
    auto* text = reinterpret_cast<wchar_t*>(lParam);
    if (text == nullptr) {
        // A real heap string, so the caller can read and free it like a posted one.
        auto empty = std::make_unique<wchar_t[]>(1);
        empty[0] = L'\0';
        return empty;
    }
    return std::unique_ptr<wchar_t[]>(text);
}

int discardPendingText(HWND window) {
    int count = 0;
    MSG msg;
    for (UINT message : {WM_APP_STATUS, WM_APP_VIEWER, WM_APP_FILE_ARRIVED}) {
        // Using one number as both ends of the range leaves WM_APP_BANNER queued, though its value
        // lies between WM_APP_STATUS and WM_APP_VIEWER.
        while (PeekMessageW(&msg, window, message, message, PM_REMOVE | PM_NOYIELD)) {
            takeText(msg.lParam);
            ++count;
        }
    }
    return count;
}

}  // namespace ovwin
