#pragma once
// Fuzz inputs name any address, and a session punches toward the endpoints of an Introduce.
// The routers' harnesses move those endpoints onto 127.0.0.0/8 first, so that no fuzz run or
// corpus replay sends a datagram beyond this machine.
#include "wire/byte_codec.hpp"
#include "wire/decode_error.hpp"
#include "wire/wire_message.hpp"

namespace ov::fuzz {

inline void moveToLoopback(Endpoint& e) {
    e.address = 0x7F000000 | (e.address & 0x00FFFFFF);
}

// The datagram itself, or an Introduce re-encoded with loopback endpoints.
inline Bytes keepOnLoopback(Bytes datagram) {
    if (peekWireType(datagram.data(), datagram.size()) != int(WireType::Introduce))
        return datagram;
    try {
        WireMessage message = decodeWireMessage(datagram.data(), datagram.size());
        moveToLoopback(message.endpoint);
        for (Endpoint& e : message.endpoints)
            moveToLoopback(e);
        return encodeWireMessage(message);
    } catch (const DecodeError&) {
        return datagram;  // the session drops it too
    }
}

}  // namespace ov::fuzz
