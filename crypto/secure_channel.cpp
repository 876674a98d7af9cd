#include "crypto/secure_channel.hpp"

#include <algorithm>

#include "crypto/constant_time.hpp"
#include "wire/header.hpp"
#include "wire/wire_message.hpp"

namespace ov {

namespace {

constexpr size_t kSequenceOffset = 4;
constexpr size_t kNonceZeroBytes = 4;  // nonce = 00 00 00 00 || sequence

Nonce12 nonceFromSequence(const uint8_t* sequenceBytes) {
    Nonce12 nonce{};
    std::copy(sequenceBytes, sequenceBytes + 8, nonce.begin() + kNonceZeroBytes);
    return nonce;
}

uint64_t readSequence(const uint8_t* datagram) {
    uint64_t s = 0;
    for (size_t i = 0; i < 8; ++i)
        s = (s << 8) | datagram[kSequenceOffset + i];
    return s;
}

// Caller holds the lock.
bool alreadySeen(const SecureChannel& c, uint64_t s) {
    if (!c.windowStarted || s > c.highestReceived)
        return false;
    const uint64_t age = c.highestReceived - s;
    return age >= kReplayWindowSize || ((c.receivedMask >> age) & 1) != 0;
}

// Caller holds the lock; s passed alreadySeen and authenticated.
void markSeen(SecureChannel& c, uint64_t s) {
    if (!c.windowStarted) {
        c.windowStarted = true;
        c.highestReceived = s;
        c.receivedMask = 1;
    } else if (s > c.highestReceived) {
        const uint64_t shift = s - c.highestReceived;
        c.receivedMask = shift >= kReplayWindowSize ? 0 : c.receivedMask << shift;
        c.receivedMask |= 1;
        c.highestReceived = s;
    } else {
        c.receivedMask |= uint64_t{1} << (c.highestReceived - s);
    }
}

}  // namespace

SecureChannel::SecureChannel(const Key32& send, const Key32& receive)
    : sendKey(send), receiveKey(receive) {}

SecureChannel::~SecureChannel() {
    secureWipe(sendKey.data(), sendKey.size());
    secureWipe(receiveKey.data(), receiveKey.size());
}

SecureChannel SecureChannel::forClient(const SessionKeys& keys) {
    return SecureChannel(keys.clientToHost, keys.hostToClient);
}

SecureChannel SecureChannel::forHost(const SessionKeys& keys) {
    return SecureChannel(keys.hostToClient, keys.clientToHost);
}

void sealPacketInto(SecureChannel& channel, std::span<const uint8_t> packet, uint8_t* out) {
    uint64_t s;
    {
        std::lock_guard<std::mutex> guard(channel.lock);
        s = channel.sendCounter++;
    }
    // Header, ciphertext and tag are written in place.
    out[0] = kMagic0;
    out[1] = kMagic1;
    out[2] = kWireVersion;
    out[3] = static_cast<uint8_t>(WireType::Sealed);
    for (size_t i = 0; i < 8; ++i)
        out[kSequenceOffset + i] = static_cast<uint8_t>(s >> (56 - 8 * i));
    const Nonce12 nonce = nonceFromSequence(out + kSequenceOffset);
    aeadSeal(channel.sendKey, nonce, {out, kSealedHeaderSize}, packet, out + kSealedHeaderSize);
}

Bytes sealPacket(SecureChannel& channel, std::span<const uint8_t> packet) {
    Bytes out(sealedSize(packet.size()));  // the one allocation
    sealPacketInto(channel, packet, out.data());
    return out;
}

std::optional<Bytes> openPacket(SecureChannel& channel, const uint8_t* datagram, size_t size) {
    if (datagram == nullptr || size < kMinSealedSize)
        return std::nullopt;
    const uint64_t s = readSequence(datagram);
    const Nonce12 nonce = nonceFromSequence(datagram + kSequenceOffset);
    const std::span<const uint8_t> header(datagram, kSealedHeaderSize);
    const std::span<const uint8_t> sealed(datagram + kSealedHeaderSize, size - kSealedHeaderSize);

    Bytes plain(sealed.size() - kAeadTagSize);  // made before the lock, which senders share

    std::lock_guard<std::mutex> guard(channel.lock);
    if (alreadySeen(channel, s))
        return std::nullopt;
    if (!aeadOpen(channel.receiveKey, nonce, header, sealed, plain.data()))
        return std::nullopt;
    markSeen(channel, s);
    return plain;
}

}  // namespace ov
