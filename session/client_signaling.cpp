// The client's side of the signaling server: one WebSocket per attempt that sends the offer
// and waits for the host's answer.
#include <cstdlib>

#include "net/endpoint_text.hpp"
#include "net/local_addresses.hpp"
#include "session/client_session_impl.hpp"
#include "signal/signal_message.hpp"
#include "signal/signaling_url.hpp"

namespace ov {

// Learns a host's network addresses from its ID over one signaling connection per attempt. The
// server's ready message starts a STUN exchange, or goes straight to the offer when there is no
// STUN server; the offer carries this side's own addresses, and the host's answer supplies the
// ones handed to onCandidates. Refusals, a failed open and an early close end in fail or
// stopWithError. Ready messages, timers and closes can come late, so the handlers check the state,
// the token or the gathered flag before acting.
void ClientSession::Impl::connectSignal() {
    log("Contacting signaling server");
    const bool opened = signal.open(
        connector, signalClientUrl(signalingUrl, hostId), self,
        [this](const std::string& text) {
            if (state != ClientState::Stopped)
                onSignalMessage(parseJson(text));
        },
        [this](const std::string& reason) {
            // Only a connection that still had to bring the answer matters.
            if (state == ClientState::Locating)
                fail("Signaling closed: " + reason);
        });
    if (!opened)
        fail("Cannot open the signaling connection.");
}

void ClientSession::Impl::onSignalMessage(const Json& message) {
    switch (signalType(message)) {
        case SignalType::Ready: {
            if (!stun.hasServer()) {
                log("Cannot resolve STUN server; offering LAN candidates only");
                gather();
                break;
            }
            stun.send(loop, kClientStunRequests);
            // The captured token ties the timer to this attempt: if another attempt has begun
            // during the wait, the tokens differ and the old timer must not send an offer for it.
            loop.after(clock.seconds(static_cast<double>(kClientStunWaitNs) / 1e9),
                       guarded(self, [attempt = token](Impl& me) {
                           if (me.token == attempt)
                               me.gather();
                       }));
            break;
        }
        case SignalType::Error: {
            const std::string code = readErrorCode(message);
            if (code == kSignalErrorOffline) {
                fail("Host is offline or the ID is wrong.");
            } else if (code == kSignalErrorHostGone) {
                if (state != ClientState::Connected)
                    fail("Host went offline.");
            } else if (code == kSignalErrorRateLimited) {
                stopWithError("Too many connection attempts to this host; try again in a minute.");
            } else {
                stopWithError("Signaling error: " + code);
            }
            break;
        }
        case SignalType::Answer: {
            std::vector<Endpoint> candidates;
            // Unreadable entries are dropped one by one; if none is left, the empty list still
            // goes to onCandidates, which ends the attempt.
            for (const std::string& text : readClientAnswer(message))
                if (auto e = parseEndpoint(text))
                    candidates.push_back(*e);
            onCandidates(candidates);
            break;
        }
        default:
            break;
    }
}

void ClientSession::Impl::gather() {
    // A repeated ready message or a late timer ends here, so an attempt sends at most one offer.
    if (gathered || state != ClientState::Locating)
        return;
    gathered = true;
    std::vector<std::string> candidates;
    const std::optional<Endpoint>& publicEndpoint = stun.publicEndpoint();
    if (publicEndpoint)
        candidates.push_back(formatEndpoint(*publicEndpoint));
    for (const Endpoint& e : localCandidates(loop.localPort()))
        candidates.push_back(formatEndpoint(e));
    log("Public " + (publicEndpoint ? formatEndpoint(*publicEndpoint) : std::string("?")) +
        "; sending offer");
    signal.send(makeOffer(token, candidates));
}

}  // namespace ov
