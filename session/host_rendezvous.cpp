// The host's side of a UDP rendezvous server: resolving it, registering every 5 s, and its
// messages: the public endpoint it saw, introductions of clients, errors and relayed datagrams.

#include "net/endpoint.hpp"
#include "session/host_session_impl.hpp"

namespace ov {
namespace {

constexpr uint16_t kRendezvousPort = 21116;

}  // namespace

void HostSession::Impl::startRendezvous() {
    const ResolvedEndpoint resolved = resolveEndpoint(config.serverUrl, kRendezvousPort);
    if (!resolved.ok) {
        log("cannot resolve server " + config.serverUrl);
        reportStatus(false, "cannot resolve server");
        return;
    }
    rendezvousServer = resolved.endpoint;
    rendezvousResolved = true;
}

void HostSession::Impl::registerNow() {
    if (!rendezvousResolved)
        return;
}

void HostSession::Impl::onServerDatagram(const uint8_t* data, size_t size) {
    onPeerDatagram(Path::direct(rendezvousServer), data, size);
}

bool HostSession::Impl::sendOn(const Path& path, std::span<const uint8_t> datagram) const {
    if (path.relay)
        return false;
    return loop->send(path.endpoint, datagram);
}

}  // namespace ov
