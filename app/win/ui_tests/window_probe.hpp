#pragma once
// Looking at and working the windows of another process, as a user (or an accessibility
// tool) would: finding them, reading their texts and places, typing into fields, pressing
// buttons and keys, answering message boxes, and screenshots of the X display.

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace ovwin {

constexpr DWORD kUiTimeoutMs = 30000;  // generous: Wine under load starts slowly

// Polls pred every 20 ms until it holds or the time is up; its last answer.
template <class Pred>
bool waitUntil(Pred&& pred, DWORD timeoutMs = kUiTimeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end)
            return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Top-level windows of a process with a class name (all, or the first).
std::vector<HWND> topWindows(DWORD processId, const wchar_t* className);
HWND findTopWindow(DWORD processId, const wchar_t* className);

// Whether text begins with prefix.
bool startsWith(std::wstring_view text, std::wstring_view prefix);

// WM_GETTEXT, which also reads what was typed into an edit control of another process.
std::wstring textOf(HWND window);
// The caption the system keeps for a window (titles of top-level windows).
std::wstring captionOf(HWND window);
// A child's rectangle in its parent's client coordinates.
RECT rectInParent(HWND child);
RECT clientRectOnScreen(HWND window);
int widthOf(const RECT& r);
int heightOf(const RECT& r);

void setText(HWND window, const std::wstring& text);
// Posted, so a button that opens a modal box does not block the test.
void click(HWND button);
// A key press (down and up) posted to a control, as the keyboard would deliver it.
void pressKey(HWND control, UINT virtualKey);

// The message box (#32770) owned by owner, if there is one.
HWND findMessageBox(DWORD processId, HWND owner);
std::wstring messageBoxText(HWND box);
void answerMessageBox(HWND box);  // its OK button

// BGR pixels of a screen area, top row first.
struct ScreenImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bgr;
    const uint8_t* at(int x, int y) const { return &bgr[(size_t(y) * width + x) * 3]; }
};

// Grabs a screen area with ImageMagick's import (Wine lets a program read only its own
// windows back from the screen). It is also kept as PNG under the name in the screenshot
// folder. Nothing when no X display or import is at hand.
std::optional<ScreenImage> screenshot(const RECT& area, const std::wstring& name);
// build/windows/app/screenshots, made if missing.
std::wstring screenshotFolder();

}  // namespace ovwin
