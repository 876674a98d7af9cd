// The host's public endpoint by STUN, in signaling mode: two Binding Requests at start and on
// every refresh, and the answers of the STUN server.

#include "net/endpoint_text.hpp"
#include "net/rendezvous.hpp"
#include "session/host_session_impl.hpp"

namespace ov {

void HostSession::Impl::startStun() {
    const std::string name = stunServerName();
    const ResolvedEndpoint resolved = resolveEndpoint(name, kStunDefaultPort);
    if (!resolved.ok) {
        log("cannot resolve " + name + "; only LAN candidates will be offered");
        return;
    }
    stunServer = resolved.endpoint;
    stunResolved = true;
    sendStunRequests();
}

void HostSession::Impl::refreshStun() {
    if (stunResolved)
        sendStunRequests();
}

void HostSession::Impl::sendStunRequests() {
    const StunRequest request = makeStunRequest();
    stunTransaction = request.transactionId;
    for (int i = 0; i < kHostStunRequestsPerRefresh; ++i)
        loop->send(stunServer, request.bytes);
}

void HostSession::Impl::onStunAnswer(const uint8_t* data, size_t size) {
    const std::optional<Endpoint> mapped = parseStunResponse(data, size, stunTransaction);
    if (!mapped)
        return;
    if (publicEndpoint != mapped)
        log("public endpoint " + formatEndpoint(*mapped) + " (STUN)");
    publicEndpoint = mapped;
}

}  // namespace ov
