#pragma once
// The Windows clipboard for the sharing logic: a message-only window that listens for
// clipboard changes (AddClipboardFormatListener, WM_CLIPBOARDUPDATE) and reports the new
// CF_UNICODETEXT, and that places text arriving from any thread on the clipboard. A change
// the window made itself (it is then the clipboard's owner) is not reported.
//
// Threads: construct and destroy on a thread that runs a message loop (the user-interface
// thread), which also runs the handlers; setText from any thread.

#include <windows.h>

#include <memory>
#include <string>

#include "clipboard/system_clipboard.hpp"

namespace ovwin {

class ClipboardWindow final : public ov::SystemClipboard {
  public:
    // Throws std::runtime_error when the window or its listener cannot be made.
    explicit ClipboardWindow(ov::SystemClipboardHandlers handlers);
    ~ClipboardWindow() override;
    ClipboardWindow(const ClipboardWindow&) = delete;
    ClipboardWindow& operator=(const ClipboardWindow&) = delete;

    // Any thread: the text goes on the clipboard when the window's thread next handles its
    // messages (a later call before then replaces it).
    void setText(const std::string& text) override;

    HWND window() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ovwin
