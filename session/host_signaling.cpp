// The host's side of the signaling server: connecting with back-off, the challenge answered
// with the identity key, "ready", and offers answered with the host's candidates.

#include <algorithm>

#include "net/endpoint_text.hpp"
#include "net/local_addresses.hpp"
#include "session/host_session_impl.hpp"
#include "signal/json.hpp"
#include "signal/signal_message.hpp"
#include "signal/signaling_url.hpp"

namespace ov {
namespace {

constexpr double kFirstBackoffSeconds = 1.0;
constexpr double kMaxBackoffSeconds = 30.0;

}  // namespace

void HostSession::Impl::connectSignal() {
    if (stopping)
        return;
    // The socket's thread only posts; a socket replaced since then is not listened to.
    const uint64_t generation = ++signalGeneration;
    EventLoop* target = loop.get();  // outlives the socket, which the Impl destroys first
    SignalCallbacks socketCallbacks;
    socketCallbacks.onMessage = [target, weak = self, generation](const std::string& text) {
        target->post([weak, generation, text] {
            auto me = weak.lock();
            if (me && me->signalGeneration == generation)
                me->onSignalMessage(parseJson(text));
        });
    };
    socketCallbacks.onClosed = [target, weak = self, generation](const std::string& reason) {
        target->post([weak, generation, reason] {
            auto me = weak.lock();
            if (me && me->signalGeneration == generation)
                me->signalClosed(reason);
        });
    };
    signalSocket.reset();
    signalSocket = connector(signalHostUrl(signalingUrl, identity.id), std::move(socketCallbacks));
    if (!signalSocket)
        signalClosed("cannot connect");
}

void HostSession::Impl::signalClosed(const std::string& reason) {
    if (stopping)
        return;
    ++signalGeneration;
    signalSocket.reset();
    const double delay = backoffSeconds;
    backoffSeconds = std::min(kMaxBackoffSeconds, 2 * delay);
    log("signaling disconnected (" + reason + "); retrying in " +
        std::to_string(static_cast<int>(delay)) + " s");
    reportStatus(false, reason);
    loop->after(scaled(delay * kNanosPerSecond), guarded([](Impl& me) { me.connectSignal(); }));
}

void HostSession::Impl::onSignalMessage(const Json& message) {
    switch (signalType(message)) {
        case SignalType::Challenge: {
            const SignalChallenge challenge = readChallenge(message);
            if (signalSocket)
                signalSocket->send(makeSignedAuth(identity.seed, identity.publicKey, identity.id,
                                                  challenge.nonce));
            break;
        }
        case SignalType::Ready:
            backoffSeconds = kFirstBackoffSeconds;
            log("online at signaling server");
            reportStatus(true, "");
            break;
        case SignalType::Offer: {
            const std::optional<SignalForwardedOffer> offer = readForwardedOffer(message);
            if (!offer)
                return;
            std::vector<Endpoint> clientCandidates;
            for (const std::string& text : offer->candidates)
                if (const std::optional<Endpoint> endpoint = parseEndpoint(text))
                    clientCandidates.push_back(*endpoint);
            std::vector<std::string> own;
            if (publicEndpoint)
                own.push_back(formatEndpoint(*publicEndpoint));
            for (const Endpoint& endpoint : localCandidates(loop->localPort()))
                own.push_back(formatEndpoint(endpoint));
            if (signalSocket)
                signalSocket->send(makeAnswer(offer->sid, own));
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
