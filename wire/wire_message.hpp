#pragma once
// The datagram envelope: rendezvous messages, probes, the handshake, Sealed and Relay.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "wire/byte_codec.hpp"
#include "wire/header.hpp"

namespace ov {

enum class WireType : uint8_t {
    Register = 0x10,
    PublicEndpoint = 0x11,
    Connect = 0x12,
    Introduce = 0x13,
    ServerError = 0x14,
    Relay = 0x15,
    Probe = 0x16,
    HandshakeHello = 0x20,
    HandshakeReply = 0x21,
    Sealed = 0x22,
};

struct WireMessage {
    uint8_t type = 0;
    uint64_t token = 0;
    bool isReply = false;
    uint64_t probeTime = 0;
    bool forHost = false;
    Endpoint endpoint;
    std::vector<Endpoint> endpoints;
    std::string hostId;
    uint8_t errorCode = 0;
    Bytes data;  // the carried datagram of a Relay, or the whole Sealed datagram
    std::array<uint8_t, 32> ephemeralKey{};
    std::array<uint8_t, 32> identityKey{};
    std::array<uint8_t, 64> signature{};
    uint64_t timestamp = 0;

    bool operator==(const WireMessage&) const = default;
};

Bytes encodeWireMessage(const WireMessage& message);
WireMessage decodeWireMessage(const uint8_t* data, size_t size);
inline WireMessage decodeWireMessage(std::span<const uint8_t> bytes) {
    return decodeWireMessage(bytes.data(), bytes.size());
}

// The wire type (0-255) of a datagram with a valid header, or -1; never throws.
int peekWireType(const uint8_t* data, size_t size);

}  // namespace ov
