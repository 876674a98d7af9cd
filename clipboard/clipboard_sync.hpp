#pragma once
// When clipboard text crosses between this end and its peer. Both ways need the sharing
// setting on, a peer present and (on a host) control allowed; a text must be well-formed UTF-8
// and, to be sent, within the transfer engine's limit. Every refusal of a real text is one log
// line saying why; an empty clipboard is silently ignored. The engine's rule that the text
// last sent or received is not sent again keeps the two clipboards from echoing.
//
// Any thread: the flags are atomic and the send and log functions must be callable from any
// thread (the sessions' sendClipboardText posts).

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace ov {

// Log texts (the peer's name follows "from the " or "to the ").
inline constexpr const char* kClipboardOffLine = "clipboard sharing is off";
inline constexpr const char* kClipboardNoControlLine = "control is not allowed";
inline constexpr const char* kClipboardNotUtf8Line = "not valid UTF-8";

class ClipboardSync {
  public:
    struct Config {
        std::string peer;           // "client" or "host", for the log lines
        size_t maxBytes = 0;        // the transfer engine's limit for clipboard text
        bool enabled = true;        // the sharing setting at the start
        bool needsControl = false;  // a host: only while control is allowed
    };
    using Send = std::function<void(const std::string& text)>;
    using Log = std::function<void(const std::string& line)>;

    ClipboardSync(Config config, Send send, Log log);

    void setControlAllowed(bool allowed) { controlAllowed_.store(allowed); }
    // A peer is there to share with (a client admitted, or the viewer connected).
    void setPeerPresent(bool present) { peerPresent_.store(present); }
    void setEnabled(bool enabled) { enabled_.store(enabled); }
    bool enabled() const { return enabled_.load(); }

    // The local clipboard changed (or, for a viewer, its window became active): sends the text
    // when every rule allows it.
    void localChanged(const std::string& text);
    // Text the peer sent: what to place on the local clipboard, or nothing (with a log line).
    std::optional<std::string> arrived(const std::string& text);

  private:
    // Why text may not cross now, or nullptr.
    const char* blocked() const;

    const Config config_;
    Send send_;
    Log log_;
    std::atomic<bool> enabled_;
    std::atomic<bool> controlAllowed_{true};
    std::atomic<bool> peerPresent_{false};
};

}  // namespace ov
