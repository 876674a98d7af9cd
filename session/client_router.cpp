// Every datagram that reaches the client's socket, routed by sender and wire type, and the
// sending of datagrams on a path.
#include "session/client_session_impl.hpp"
#include "wire/decode_error.hpp"

namespace ov {

// Answers from the STUN server are taken out first, before the bytes are read as a wire message.
// Relay envelopes count only when they come from the rendezvous server.
void ClientSession::Impl::onDatagram(std::span<const uint8_t> datagram, const Endpoint& from) {
    if (state == ClientState::Stopped)
        return;
    if (stun.isServer(from)) {
        stun.onAnswer(datagram);
        return;
    }
    const uint8_t* const data = datagram.data();
    const size_t size = datagram.size();
    const bool fromServer = rendezvous && from == *rendezvous;
    if (fromServer && peekWireType(data, size) == static_cast<int>(WireType::Relay)) {
        // The inner datagram is passed on with fromServer false: it was written by whoever used
        // the relay, so an Introduce or ServerError inside an envelope is ignored.
        if (const auto inner = unwrapRelay(data, size, *rendezvous))
            onPathDatagram(inner->path, inner->datagram.data(), inner->datagram.size(), false);
        return;
    }
    onPathDatagram(Path::direct(from), data, size, fromServer);
}

void ClientSession::Impl::onPathDatagram(const Path& path, const uint8_t* data, size_t size,
                                         bool fromServer) {
    const int type = peekWireType(data, size);
    if (type < 0)
        return;
    // Sealed datagrams skip decodeWireMessage and go to onSealed, but only from the current host
    // path; others are dropped.
    if (type == static_cast<int>(WireType::Sealed)) {
        if (onHostPath(path))
            onSealed(data, size);
        return;
    }
    WireMessage message;
    try {
        message = decodeWireMessage(data, size);
    } catch (const DecodeError&) {
        // A malformed datagram is dropped without ending the session, since anyone can send to
        // this socket.
        return;
    }
    switch (static_cast<WireType>(message.type)) {
        case WireType::Introduce:
            if (fromServer)
                onIntroduce(message);
            break;
        case WireType::ServerError:
            if (fromServer)
                onServerError(message);
            break;
        case WireType::Probe:
            onProbe(path, message);
            break;
        case WireType::HandshakeReply:
            onHandshakeReply(path, message);
            break;
        default:
            break;
    }
}

// False while no host path is chosen, so sealed data cannot arrive before that. A direct path has
// to match exactly.
bool ClientSession::Impl::onHostPath(const Path& path) const {
    // Relayed datagrams all come from the server, whatever token the host wrapped them in.
    return hostPath && (path == *hostPath || (path.relay && hostPath->relay));
}

void ClientSession::Impl::sendOn(const Path& path, std::span<const uint8_t> datagram) const {
    sendOnPath(loop, path, datagram);
}

void ClientSession::Impl::sendMessage(const Path& path, const WireMessage& message) const {
    sendOn(path, encodeWireMessage(message));
}

}  // namespace ov
