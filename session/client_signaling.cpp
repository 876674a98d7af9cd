// The client's side of the signaling server: one WebSocket per attempt that sends the offer
// and waits for the host's answer.
#include <cstdlib>

#include "net/endpoint_text.hpp"
#include "net/local_addresses.hpp"
#include "session/client_session_impl.hpp"
#include "signal/signal_message.hpp"
#include "signal/signaling_url.hpp"

namespace ov {

void ClientSession::Impl::connectSignal() {
    log("Contacting signaling server");
    const uint64_t generation = ++signalGeneration;
    // The callbacks run on the socket's thread and only post; the loop outlives every socket.
    EventLoop* const target = &loop;
    SignalCallbacks callbacks;
    callbacks.onMessage = [target, weak = self, generation](const std::string& text) {
        target->post([weak, generation, text] {
            if (auto me = weak.lock())
                me->onSignalText(generation, text);
        });
    };
    callbacks.onClosed = [target, weak = self, generation](const std::string& reason) {
        target->post([weak, generation, reason] {
            if (auto me = weak.lock())
                me->onSignalClosed(generation, reason);
        });
    };
    signal = connector(signalClientUrl(signalingUrl, hostId), std::move(callbacks));
    if (!signal)
        fail("Cannot open the signaling connection.");
}

void ClientSession::Impl::closeSignal() {
    if (signal)
        signal->close();
}

void ClientSession::Impl::onSignalText(uint64_t generation, const std::string& text) {
    if (generation != signalGeneration || state == ClientState::Stopped)
        return;
    onSignalMessage(parseJson(text));
}

void ClientSession::Impl::onSignalClosed(uint64_t generation, const std::string& reason) {
    // Only a connection that still had to bring the answer matters.
    if (generation != signalGeneration || state != ClientState::Locating)
        return;
    fail("Signaling closed: " + reason);
}

void ClientSession::Impl::onSignalMessage(const Json& message) {
    switch (signalType(message)) {
        case SignalType::Ready: {
            if (!stunResolved) {
                log("Cannot resolve STUN server; offering LAN candidates only");
                gather();
                break;
            }
            const StunRequest request = makeStunRequest();
            stunTransaction = request.transactionId;
            for (int i = 0; i < kClientStunRequests; ++i)
                loop.send(stunServer, request.bytes);
            loop.after(seconds(static_cast<double>(kClientStunWaitNs) / 1e9),
                       guarded([attempt = token](Impl& me) {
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
    if (gathered || state != ClientState::Locating)
        return;
    gathered = true;
    std::vector<std::string> candidates;
    if (publicEndpoint)
        candidates.push_back(formatEndpoint(*publicEndpoint));
    for (const Endpoint& e : localCandidates(loop.localPort()))
        candidates.push_back(formatEndpoint(e));
    log("Public " + (publicEndpoint ? formatEndpoint(*publicEndpoint) : std::string("?")) +
        "; sending offer");
    if (signal)
        signal->send(makeOffer(token, candidates));
}

}  // namespace ov
