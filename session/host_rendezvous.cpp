// The host's side of a UDP rendezvous server: resolving it, registering every 5 s, and what
// it sends: the public endpoint it saw, introductions of clients, errors and relayed datagrams.

#include "net/endpoint_text.hpp"
#include "net/rendezvous.hpp"
#include "session/host_session_impl.hpp"

namespace ov {

void HostSession::Impl::startRendezvous() {
    const ResolvedEndpoint resolved = resolveEndpoint(config.serverUrl, kRendezvousDefaultPort);
    if (!resolved.ok) {
        log("cannot resolve server " + config.serverUrl);
        reportStatus(false, "cannot resolve server");
        return;
    }
    rendezvous = resolved.endpoint;
}

void HostSession::Impl::registerNow() {
    if (rendezvous)
        loop->send(*rendezvous, makeRegister(identity, loop->localPort()));
}

void HostSession::Impl::onServerDatagram(const uint8_t* data, size_t size) {
    if (const std::optional<RelayedDatagram> relayed = unwrapRelay(data, size, *rendezvous)) {
        // A client reached through the server; server messages inside a Relay mean nothing.
        onPeerDatagram(relayed->path, relayed->datagram.data(), relayed->datagram.size());
        return;
    }
    const int type = peekWireType(data, size);
    if (type != int(WireType::PublicEndpoint) && type != int(WireType::Introduce) &&
        type != int(WireType::ServerError)) {
        onPeerDatagram(Path::direct(*rendezvous), data, size);
        return;
    }
    const std::optional<WireMessage> decoded = decodeEnvelope(data, size);
    if (!decoded)
        return;
    const WireMessage& message = *decoded;
    switch (WireType(message.type)) {
        case WireType::PublicEndpoint:
            if (registered)
                return;
            registered = true;
            log("registered with server, public endpoint " + formatEndpoint(message.endpoint));
            reportStatus(true, "");
            break;
        case WireType::Introduce: {
            // Only once the server has answered a Register: before that it has introduced
            // nobody to this host.
            if (!message.forHost || !registered)
                return;
            log("client " + formatEndpoint(message.endpoint) + " wants to connect, punching");
            std::vector<Endpoint> candidates{message.endpoint};
            candidates.insert(candidates.end(), message.endpoints.begin(), message.endpoints.end());
            punch(candidates, message.token, size);
            break;
        }
        default:
            log("server error " + std::to_string(message.errorCode));
            break;
    }
}

}  // namespace ov
