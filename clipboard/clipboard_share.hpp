#pragma once
// One end's clipboard sharing: the system clipboard joined to the peer through the sharing
// rules (ClipboardSync). Text the peer sends goes on the system clipboard; text another
// program copies goes to the peer.
//
// A viewer follows its window's activation: a change goes out only while the window is
// active, and activating it (or connecting while it is active) sends what the clipboard
// holds, as the user expects who copied something elsewhere and then comes to the viewer. A
// host sends every change.
//
// Threads: construct, setEnabled and destroy on one thread (on Windows the user-interface
// thread, where the clipboard's window lives); the rest from any (the session's loop thread,
// the clipboard's thread). The state is under one mutex; send and log are called outside it.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "clipboard/clipboard_sync.hpp"
#include "clipboard/system_clipboard.hpp"

namespace ov {

// Makes the platform's clipboard; may throw std::runtime_error (no display, say).
using OpenSystemClipboard =
    std::function<std::unique_ptr<SystemClipboard>(SystemClipboardHandlers handlers)>;

// The platform's own: the X display named by $DISPLAY on Linux, a listener window on the
// calling thread (which must run a message loop) on Windows.
std::unique_ptr<SystemClipboard> openDefaultSystemClipboard(SystemClipboardHandlers handlers);

class ClipboardShare {
  public:
    struct Config {
        ClipboardSync::Config sync;
        bool followActivation = false;  // a viewer window
    };

    // Opens the system clipboard unless sharing is off; when it cannot be opened, logs why
    // and shares nothing.
    ClipboardShare(Config config, OpenSystemClipboard open, ClipboardSync::Send send,
                   ClipboardSync::Log log);
    ~ClipboardShare();
    ClipboardShare(const ClipboardShare&) = delete;
    ClipboardShare& operator=(const ClipboardShare&) = delete;

    // Whether a system clipboard is open for sharing.
    bool active();
    // The sharing setting: on opens the system clipboard if it is not open yet (off keeps it
    // open and shares nothing).
    void setEnabled(bool enabled);
    bool enabled() const { return sync_.enabled(); }

    void setControlAllowed(bool allowed) { sync_.setControlAllowed(allowed); }
    void setPeerPresent(bool present);
    // The viewer's window was activated (true) or lost the activation.
    void setWindowActive(bool active);

    // Text from the peer: checked, then placed on the system clipboard.
    void arrived(const std::string& text);

  private:
    void open();
    void changed(const std::string& text);
    void sendCurrent();

    const bool followActivation_;
    OpenSystemClipboard open_;
    ClipboardSync sync_;
    ClipboardSync::Log log_;
    std::mutex mutex_;                    // guards the members below
    std::optional<std::string> current_;  // what the system clipboard holds, as far as known
    bool windowActive_ = false;
    bool peerPresent_ = false;
    bool openFailed_ = false;  // said once; not tried again
    // Set once by open(); its setText never calls back, so it is called under the mutex.
    std::unique_ptr<SystemClipboard> clipboard_;
};

}  // namespace ov
