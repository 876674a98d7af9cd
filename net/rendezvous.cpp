#include "net/rendezvous.hpp"

#include <chrono>
#include <cstring>

#include "crypto/ed25519.hpp"
#include "net/event_loop.hpp"
#include "net/local_addresses.hpp"
#include "wire/wire_message.hpp"

namespace ov {

std::array<uint8_t, kRegisterSignedSize> registerSignatureInput(std::string_view hostId,
                                                                uint64_t timestampMs) {
    ByteWriter w(kRegisterSignedSize);
    w.putBytes(reinterpret_cast<const uint8_t*>(kRegisterLabel.data()), kRegisterLabel.size());
    w.putHostIdField(hostId);
    w.putU64(timestampMs);
    std::array<uint8_t, kRegisterSignedSize> out;
    std::memcpy(out.data(), w.bytes().data(), out.size());
    return out;
}

uint64_t unixTimeMs() {
    using namespace std::chrono;
    return uint64_t(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

Bytes makeRegister(const Identity& identity, uint64_t timestampMs,
                   const std::vector<Endpoint>& candidates) {
    const auto input = registerSignatureInput(identity.id, timestampMs);
    WireMessage m;
    m.type = uint8_t(WireType::Register);
    m.hostId = identity.id;
    m.identityKey = identity.publicKey;
    m.timestamp = timestampMs;
    m.signature = ed25519Sign(identity.seed, input.data(), input.size());
    m.endpoints = candidates;
    return encodeWireMessage(m);
}

Bytes makeRegister(const Identity& identity, uint16_t localPort) {
    return makeRegister(identity, unixTimeMs(), localCandidates(localPort));
}

Bytes wrapRelay(uint64_t token, std::span<const uint8_t> datagram) {
    // Written directly: this is the per-datagram path of every relayed session.
    ByteWriter w(kRelayHeaderSize + datagram.size());
    putHeader(w, uint8_t(WireType::Relay));
    w.putU64(token);
    w.putBytes(datagram);
    return w.take();
}

std::optional<uint64_t> relayToken(const uint8_t* data, size_t size) {
    if (size < kRelayHeaderSize || peekWireType(data, size) != int(WireType::Relay)) {
        return std::nullopt;
    }
    return loadBigEndian64(data + kHeaderSize);
}

std::optional<RelayedDatagram> unwrapRelay(const uint8_t* data, size_t size,
                                           const Endpoint& server) {
    const auto token = relayToken(data, size);
    if (!token) {
        return std::nullopt;
    }
    return RelayedDatagram{Path::relayed(server, *token),
                           {data + kRelayHeaderSize, size - kRelayHeaderSize}};
}

bool sendOnPath(const EventLoop& loop, const Path& path, std::span<const uint8_t> datagram) {
    if (!path.relay) {
        return loop.send(path.endpoint, datagram);
    }
    const Bytes wrapped = wrapRelay(path.token, datagram);
    return loop.send(path.endpoint, wrapped);
}

}  // namespace ov
