#pragma once
// A session packet of one type with every field at its default, for the sender to fill in.

#include "wire/packet.hpp"

namespace ov {

inline Packet packetOf(PacketType type) {
    Packet p;
    p.type = static_cast<uint8_t>(type);
    return p;
}

}  // namespace ov
