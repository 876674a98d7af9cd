#pragma once
// The platform's clipboard as the sharing logic sees it: text can be placed on it, and a change
// made by another program is reported with the new text. Implementations: the X selection
// owner and watcher (clipboard/linux/x11_clipboard) and the listener window
// (clipboard/win/clipboard_window).

#include <functional>
#include <string>

namespace ov {

// How a clipboard reaches its owner. Both run on the clipboard's own thread (the X connection's
// thread, or the thread that made the window); each must only hand the text on.
struct SystemClipboardHandlers {
    // Another program put text on the clipboard (UTF-8 as far as the platform knows, "\n"
    // line ends). Changes caused by setText are not reported.
    std::function<void(const std::string& text)> changed;
    std::function<void(const std::string& line)> log;
};

class SystemClipboard {
  public:
    virtual ~SystemClipboard() = default;
    // Any thread: offers the text (UTF-8, "\n" line ends) to every program from now on, until
    // another one takes the clipboard.
    virtual void setText(const std::string& text) = 0;
};

}  // namespace ov
