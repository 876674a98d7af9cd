// The host's datagram router: STUN answers, the rendezvous server's messages and relays, and
// every datagram from a peer, each by its sender and wire type; and sending on a path.

#include <exception>

#include "net/endpoint_text.hpp"
#include "net/rendezvous.hpp"
#include "session/host_session_impl.hpp"

namespace ov {

uint64_t sourceKey(const Path& path) {
    // Tokens above every IPv4 address: a relayed source never shares a direct one's bucket.
    return path.relay ? (path.token | (uint64_t(1) << 63)) : path.endpoint.address;
}

void HostSession::Impl::onDatagram(std::span<const uint8_t> datagram, const Endpoint& from) {
    try {
        if (stun.isServer(from)) {
            onStunAnswer(datagram);
            return;
        }
        if (rendezvous && from == *rendezvous) {
            onServerDatagram(datagram.data(), datagram.size());
            return;
        }
        onPeerDatagram(Path::direct(from), datagram.data(), datagram.size());
    } catch (const std::exception&) {
        // Network input never ends the session: whatever it tripped, the datagram is dropped.
    }
}

void HostSession::Impl::onPeerDatagram(const Path& path, const uint8_t* data, size_t size) {
    const int type = peekWireType(data, size);
    if (type < 0)
        return;
    if (type == int(WireType::Sealed)) {
        onSealed(path, data, size);
        return;
    }
    if (type != int(WireType::Probe) && type != int(WireType::HandshakeHello))
        return;  // nothing else is meant for a host
    const std::optional<WireMessage> decoded = decodeEnvelope(data, size);
    if (!decoded)
        return;
    const WireMessage& message = *decoded;
    if (message.type == uint8_t(WireType::Probe)) {
        // Answered 1:1 to a source that may be spoofed: at a bounded rate per source.
        if (!message.isReply && probes.allow(sourceKey(path), clock.now()))
            answerProbe(path, message);
        return;
    }
    onHello(path, message.ephemeralKey);
}

std::optional<WireMessage> HostSession::Impl::decodeEnvelope(const uint8_t* data, size_t size) {
    try {
        return decodeWireMessage(data, size);
    } catch (const DecodeError&) {
        return std::nullopt;  // dropped without a word
    }
}

void HostSession::Impl::answerProbe(const Path& path, const WireMessage& probe) {
    WireMessage reply;
    reply.type = uint8_t(WireType::Probe);
    reply.token = probe.token;
    reply.isReply = true;
    reply.probeTime = probe.probeTime;
    sendOn(path, encodeWireMessage(reply));
}

bool HostSession::Impl::sendOn(const Path& path, std::span<const uint8_t> datagram) const {
    return sendOnPath(*loop, path, datagram);
}

}  // namespace ov
