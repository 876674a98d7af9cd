#pragma once
// The X display's CLIPBOARD selection, through an X connection and thread of its own: text that
// setText receives is served by owning the selection (SelectionRequest for UTF8_STRING, TEXT
// and TARGETS), and XFixes selection events tell when another client takes it, whose text is
// then read (UTF8_STRING, else STRING as Latin-1; incremental transfers too).
//
// XCB rather than Xlib: a requestor that vanishes before its answer yields an X error, which
// Xlib hands to one process-wide handler (the default one ends the process); XCB delivers it
// to this connection's event loop, which drops it.

#include <memory>
#include <string>

#include "clipboard/system_clipboard.hpp"

namespace ov {

// The most text read from another client; a larger one is not read.
inline constexpr size_t kMaxX11ClipboardRead = 16u << 20;
// How long another client may take to answer before its text is given up.
inline constexpr int kX11SelectionTimeoutMs = 3000;

class X11Clipboard final : public SystemClipboard {
  public:
    // Connects to the display (empty: $DISPLAY) and starts watching. Throws std::runtime_error
    // when the display cannot be opened or lacks the XFixes extension. The handlers run on the
    // clipboard's own thread.
    X11Clipboard(const std::string& displayName, SystemClipboardHandlers handlers);
    // Stops the thread and closes the connection (text being served is gone with it).
    ~X11Clipboard() override;
    X11Clipboard(const X11Clipboard&) = delete;
    X11Clipboard& operator=(const X11Clipboard&) = delete;

    void setText(const std::string& text) override;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ov
