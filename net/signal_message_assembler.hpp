#pragma once
// Joins the pieces in which a WebSocket client library hands over an incoming message;
// only whole text messages come out. Used by the socket's thread only.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ov {

// Signaling messages are a few hundred bytes; a server sending more than this in one
// message is misbehaving, and the message is dropped rather than buffered without bound.
constexpr size_t kMaxSignalMessageBytes = 1 << 20;

class SignalMessageAssembler {
  public:
    // One received piece: `text` tells its message type, `last` whether it ends the message.
    // Returns the joined message when a text message is complete. A piece of any other type
    // discards what was gathered and delivers nothing.
    std::optional<std::string> add(std::string_view piece, bool text, bool last);

  private:
    std::string gathered_;
    bool skipping_ = false;  // the current message outgrew the limit: drop it to its end
};

}  // namespace ov
