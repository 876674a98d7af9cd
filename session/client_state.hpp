#pragma once
// The connection states of the client session.

#include <cstdint>
#include <string_view>

namespace ov {

enum class ClientState : int32_t {
    Locating = 0,        // asking the server where the host is
    Probing = 1,         // measuring candidate paths
    Handshaking = 2,     // sending HandshakeHello on the chosen path
    Authenticating = 3,  // sending Auth inside the sealed channel
    Connected = 4,       // video flows
    Stopped = 5,         // stopped or failed for good: every datagram and tick is ignored
};

std::string_view toString(ClientState state);

}  // namespace ov
