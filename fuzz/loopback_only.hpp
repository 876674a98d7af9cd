#pragma once
// Fuzz inputs name any address, and a session punches toward the endpoints of an Introduce.
// The routers' harnesses move those endpoints onto 127.0.0.0/8 first, so that no fuzz run or
// corpus replay sends a datagram beyond this machine.
#include "wire/byte_codec.hpp"
#include "wire/wire_message.hpp"

namespace ov::fuzz {

inline void moveToLoopback(Endpoint& e) {
    e.address = 0x7F000000 | (e.address & 0x00FFFFFF);
}

// The datagram itself, or an Introduce with its endpoints moved onto loopback in place, so
// that lists longer than the encoder writes (up to 255) reach the session as they came.
inline Bytes keepOnLoopback(Bytes datagram) {
    if (peekWireType(datagram.data(), datagram.size()) != int(WireType::Introduce))
        return datagram;
    // Header, token and side byte, then the endpoint (address first, big-endian), the list's
    // count and its endpoints.
    constexpr size_t kEndpointAt = kHeaderSize + 8 + 1;
    constexpr size_t kCountAt = kEndpointAt + kEndpointSize;
    if (datagram.size() > kEndpointAt)
        datagram[kEndpointAt] = 0x7F;
    if (datagram.size() <= kCountAt)
        return datagram;
    const size_t count = datagram[kCountAt];
    for (size_t i = 0; i < count; ++i) {
        const size_t at = kCountAt + 1 + i * kEndpointSize;
        if (at >= datagram.size())
            break;
        datagram[at] = 0x7F;
    }
    return datagram;
}

}  // namespace ov::fuzz
