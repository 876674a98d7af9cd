#pragma once
// The sealed channel to one peer: every datagram is a 12-byte clear header with a 64-bit
// sequence number, then the ChaCha20-Poly1305 sealing of one session packet. A 64-entry
// window accepts each sequence number at most once.
//
// Threads: sealPacket and openPacket may be called on one channel from any threads at once.
// The lock is held in sealPacket only to take the sequence number (so senders may overtake
// each other, within the window), and in openPacket across check, decryption and update.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>

#include "crypto/aead.hpp"
#include "crypto/handshake.hpp"
#include "crypto/types.hpp"
#include "wire/byte_codec.hpp"

namespace ov {

constexpr size_t kSealedHeaderSize = 12;  // magic, version, type 0x22, 64-bit sequence
constexpr size_t kMinSealedSize = kSealedHeaderSize + kAeadTagSize;  // an empty packet: 28
constexpr uint64_t kReplayWindowSize = 64;                           // bits in receivedMask

// Neither copied nor moved (it owns its lock): a session holds it in place or behind a pointer,
// built from the two keys directly or by forClient/forHost.
struct SecureChannel {
    SecureChannel(const Key32& sendKey, const Key32& receiveKey);
    ~SecureChannel();
    SecureChannel(const SecureChannel&) = delete;
    SecureChannel& operator=(const SecureChannel&) = delete;

    // The client sends with clientToHost, the host with hostToClient.
    static SecureChannel forClient(const SessionKeys& keys);
    static SecureChannel forHost(const SessionKeys& keys);

    Key32 sendKey;     // set once
    Key32 receiveKey;  // set once
    // Guarded by lock:
    uint64_t sendCounter = 0;      // next sequence number to send
    uint64_t highestReceived = 0;  // highest accepted sequence number
    uint64_t receivedMask = 0;     // bit i: highestReceived - i accepted
    bool windowStarted = false;    // false until the first packet is accepted
    std::mutex lock;
};

// The Sealed datagram of one encoded session packet, under the next sequence number.
Bytes sealPacket(SecureChannel& channel, std::span<const uint8_t> packet);
// The same datagram written to out, sealedSize(packet.size()) bytes the caller owns (a slot of
// a send batch); nothing is allocated.
void sealPacketInto(SecureChannel& channel, std::span<const uint8_t> packet, uint8_t* out);
constexpr size_t sealedSize(size_t packetSize) {
    return kSealedHeaderSize + packetSize + kAeadTagSize;
}

// The session packet of a received Sealed datagram (all of it, header included), or nothing
// when it is too short, replayed or fails authentication; the window then stays as it was.
// Never throws for bad input.
std::optional<Bytes> openPacket(SecureChannel& channel, const uint8_t* datagram, size_t size);
inline std::optional<Bytes> openPacket(SecureChannel& channel, std::span<const uint8_t> datagram) {
    return openPacket(channel, datagram.data(), datagram.size());
}

}  // namespace ov
