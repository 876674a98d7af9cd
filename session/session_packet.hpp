#pragma once
// Session packets at a session's edge: a fresh one to fill in, and the packet in a sealed
// datagram's opened bytes, where bytes that do not decode are dropped without a word.

#include <optional>
#include <span>

#include "wire/decode_error.hpp"
#include "wire/packet.hpp"

namespace ov {

// A packet of one type with every field at its default, for the sender to fill in.
inline Packet packetOf(PacketType type) {
    Packet p;
    p.type = static_cast<uint8_t>(type);
    return p;
}

// Nothing when plain is not a well-formed packet.
inline std::optional<Packet> decodedPacket(std::span<const uint8_t> plain) {
    try {
        return decodePacket(plain);
    } catch (const DecodeError&) {
        return std::nullopt;
    }
}

}  // namespace ov
