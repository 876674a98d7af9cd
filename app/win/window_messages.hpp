#pragma once
// The private window messages by which other threads (the host session's loop, the host
// pipeline, viewers' sessions and decode threads) reach the windows. A message with text
// carries in lParam a UTF-16 string allocated by postText; the receiving window procedure
// takes it with takeText, which frees it.

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string_view>

namespace ovwin {

constexpr UINT WM_APP_STATUS = WM_APP + 1;  // main window; lParam: the status text
constexpr UINT WM_APP_BANNER = WM_APP + 2;  // main window; wParam 1 shows the banner, 0 hides it
constexpr UINT WM_APP_VIEWER = WM_APP + 4;  // a viewer window; wParam: ViewerNotice; lParam: text
// Main window; lParam: what arrived and where, for the banner and the status label.
constexpr UINT WM_APP_FILE_ARRIVED = WM_APP + 8;

// wParam of WM_APP_VIEWER.
enum class ViewerNotice : WPARAM {
    Log = 0,        // status = text
    Stats = 1,      // the statistics line, shown in the title
    Failed = 2,     // final: status, warning box, then the window closes
    Connected = 3,  // status "Connected (" + text + ")"
    Displays = 4,   // the host listed its displays anew: the system menu follows (no text)
    // A file dropped on the window: its progress or result in the title ...
    FileProgress = 8,
    FileFailed = 9,  // ... or why it was not sent, also in a warning box
};

// Whether the message carries heap text in lParam.
bool carriesText(UINT message);

// Any thread: posts the message with a heap copy of utf8 as UTF-16. When the post fails (the
// window is gone, the queue is full) the copy is freed here; false then.
bool postText(HWND window, UINT message, WPARAM wParam, std::string_view utf8);

// The window's thread: ownership of the text of a received message (never null).
std::unique_ptr<wchar_t[]> takeText(LPARAM lParam);

// The window's thread, while the window is being destroyed: frees the text of the messages
// still queued for it, which the system would discard with the window. Returns how many.
int discardPendingText(HWND window);

}  // namespace ovwin
