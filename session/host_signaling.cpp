// The host's side of the signaling server: its public endpoint by STUN, connecting with
// back-off, the challenge answered with the identity key, "ready", and offers answered with
// the host's candidates.

#include "net/endpoint_text.hpp"
#include "net/local_addresses.hpp"
#include "net/rendezvous.hpp"
#include "session/host_session_impl.hpp"
#include "signal/json.hpp"
#include "signal/signal_message.hpp"
#include "signal/signaling_url.hpp"

namespace ov {

// Makes the host reachable through a signaling server and starts probing towards clients that ask
// for it. The socket's two callbacks drive everything after the connection: a text goes through a
// switch on its type, and a close or a failed open starts a timer that connects again. STUN runs
// beside this, and no offer waits for it: an answer carries the public endpoint if one is known by
// then, and the local candidates. Once stopping is set, neither connecting nor retrying goes on.
void HostSession::Impl::startStun() {
    const std::string name = stunServerName();
    const ResolvedEndpoint resolved = resolveEndpoint(name, kStunDefaultPort);
    if (!resolved.ok) {
        log("cannot resolve " + name + "; only LAN candidates will be offered");
        return;
    }
    stun.setServer(resolved.endpoint);
    stun.send(*loop, kHostStunRequestsPerRefresh);
}

void HostSession::Impl::onStunAnswer(std::span<const uint8_t> datagram) {
    if (stun.onAnswer(datagram))
        log("public endpoint " + formatEndpoint(*stun.publicEndpoint()) + " (STUN)");
}

void HostSession::Impl::connectSignal() {
    // A retry timer can come due after stopping was set; without this check it would open a new
    // socket.
    if (stopping)
        return;
    const bool opened = signal.open(
        connector, signalHostUrl(signalingUrl, identity.id), self,
        [this](const std::string& text) { onSignalMessage(parseJson(text)); },
        [this](const std::string& reason) { signalClosed(reason); });
    // A connector that cannot start takes the same way as a lost connection, so it is retried with
    // the same back-off.
    if (!opened)
        signalClosed("cannot connect");
}

void HostSession::Impl::signalClosed(const std::string& reason) {
    if (stopping)
        return;
    signal.drop();
    const double delay = backoff.next();
    // The cast cuts the delay to whole seconds for the log only; the timer below uses the full
    // value.
    log("signaling disconnected (" + reason + "); retrying in " +
        std::to_string(static_cast<int>(delay)) + " s");
    reportStatus(false, reason);
    loop->after(clock.seconds(delay), guarded(self, [](Impl& me) { me.connectSignal(); }));
}

void HostSession::Impl::onSignalMessage(const Json& message) {
    switch (signalType(message)) {
        case SignalType::Challenge: {
            const SignalChallenge challenge = readChallenge(message);
            signal.send(
                makeSignedAuth(identity.seed, identity.publicKey, identity.id, challenge.nonce));
            break;
        }
        case SignalType::Ready:
            // Reset here and not when the socket opens, so a server that drops the host before
            // "ready" still faces growing delays.
            backoff.reset();
            log("online at signaling server");
            reportStatus(true, "");
            break;
        case SignalType::Offer: {
            const std::optional<SignalForwardedOffer> offer = readForwardedOffer(message);
            // An unreadable offer gets neither an answer nor probes, and the connection stays
            // open.
            if (!offer)
                return;
            std::vector<Endpoint> clientCandidates;
            // Texts that do not parse are skipped; an offer with none left is still answered, and
            // punch gets an empty list.
            for (const std::string& text : offer->candidates)
                if (const std::optional<Endpoint> endpoint = parseEndpoint(text))
                    clientCandidates.push_back(*endpoint);
            std::vector<std::string> own;
            if (stun.publicEndpoint())
                own.push_back(formatEndpoint(*stun.publicEndpoint()));
            for (const Endpoint& endpoint : localCandidates(loop->localPort()))
                own.push_back(formatEndpoint(endpoint));
            signal.send(makeAnswer(offer->sid, own));
            log("client wants to connect (" + std::to_string(clientCandidates.size()) +
                " candidates), punching");
            // What the client sent pays for the punching: its offer as it wrote it, without
            // what the server added.
            punch(clientCandidates, offer->nonce,
                  makeOffer(offer->nonce, offer->candidates).size());
            break;
        }
        default:
            break;
    }
}

}  // namespace ov
