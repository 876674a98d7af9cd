#include "servers/signal/signal_hub.hpp"

#include <array>
#include <vector>

#include "crypto/ed25519.hpp"
#include "crypto/host_id.hpp"
#include "crypto/random.hpp"
#include "signal/base64.hpp"
#include "signal/signal_message.hpp"

namespace ov {

namespace {

// Forwarded lists are cut so that a forwarded message stays far below the peers' size limit.
std::vector<std::string> boundedCandidates(const std::vector<std::string>& candidates) {
    std::vector<std::string> out;
    for (const std::string& c : candidates) {
        if (out.size() == kMaxForwardedCandidates) {
            break;
        }
        if (c.size() <= kMaxCandidateSize) {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace

SignalHub::SignalHub(Log log) : log_(std::move(log)) {}

void SignalHub::note(const std::string& line) const {
    if (log_) {
        log_(line);
    }
}

void SignalHub::hostConnected(SignalPeer& peer, const std::string& hostId) {
    std::array<uint8_t, kChallengeNonceBytes> random{};
    randomBytes(random.data(), random.size());
    PeerState& state = peers_[&peer];
    state.role = SignalRole::Host;
    state.id = hostId;
    state.nonce = base64Encode(random);
    peer.sendText(makeChallenge(state.nonce));
}

void SignalHub::clientConnected(SignalPeer& peer, const std::string& targetId) {
    PeerState& state = peers_[&peer];
    state.role = SignalRole::Client;
    state.id = targetId;
    peer.sendText(makeReady());
}

void SignalHub::onMessage(SignalPeer& peer, const std::string& text, Clock::time_point now) {
    auto it = peers_.find(&peer);
    if (it == peers_.end() || it->second.closing) {
        return;
    }
    expireExchanges(now);
    // Not JSON, not an object, no or an unknown type: ignored like any other stray message.
    const Json message = parseJson(text);
    if (it->second.role == SignalRole::Host) {
        onHostMessage(peer, it->second, message);
    } else {
        onClientMessage(peer, it->second, message, now);
    }
}

void SignalHub::onHostMessage(SignalPeer& peer, PeerState& state, const Json& message) {
    const SignalType type = signalType(message);
    if (!state.authenticated) {
        if (type == SignalType::Auth) {
            authenticate(peer, state, message);
        }
        return;
    }
    if (type != SignalType::Answer) {
        return;
    }
    auto answer = readAnswer(message);
    if (!answer) {
        return;
    }
    auto ex = exchanges_.find(answer->sid);
    if (ex == exchanges_.end() || ex->second.host != &peer) {
        return;  // unknown, expired, its client gone, or another host's offer
    }
    ex->second.client->sendText(makeClientAnswer(boundedCandidates(answer->candidates)));
    dropExchange(answer->sid);
}

void SignalHub::authenticate(SignalPeer& peer, PeerState& state, const Json& message) {
    auto auth = readAuth(message);
    if (!auth) {
        refuse(peer, state, "malformed auth");
        return;
    }
    // The key must be the one the ID is derived from, and it must have signed our nonce.
    const std::vector<uint8_t> signedBytes = signalAuthMessage(state.id, state.nonce);
    if (hostIdFromPublicKey(auth->publicKey) != state.id ||
        !ed25519Verify(auth->publicKey, signedBytes.data(), signedBytes.size(), auth->signature)) {
        refuse(peer, state, "bad signature or wrong ID");
        return;
    }
    state.authenticated = true;
    state.nonce.clear();
    // Only now does a second connection for the same ID replace the first.
    auto online = hosts_.find(state.id);
    if (online != hosts_.end() && online->second != &peer) {
        SignalPeer& old = *online->second;
        PeerState& oldState = peers_.at(&old);
        oldState.closing = true;
        takeOffline(old, oldState, " (replaced by a new connection)");
        old.closeWith(SignalCloseCode::GoingAway, "replaced by a new connection");
    }
    hosts_[state.id] = &peer;
    peer.sendText(makeReady());
    note("host " + state.id + " online from " + peer.remote());
}

void SignalHub::refuse(SignalPeer& peer, PeerState& state, const std::string& why) {
    state.closing = true;
    note("host " + state.id + " refused from " + peer.remote() + ": " + why);
    peer.closeWith(SignalCloseCode::PolicyViolation, "auth failed");
}

void SignalHub::authDeadline(SignalPeer& peer) {
    auto it = peers_.find(&peer);
    if (it == peers_.end() || it->second.role != SignalRole::Host || it->second.authenticated ||
        it->second.closing) {
        return;
    }
    it->second.closing = true;
    note("host " + it->second.id + " refused from " + peer.remote() + ": no auth in time");
    peer.closeWith(SignalCloseCode::PolicyViolation, "auth timeout");
}

void SignalHub::onClientMessage(SignalPeer& peer, PeerState& state, const Json& message,
                                Clock::time_point now) {
    if (signalType(message) != SignalType::Offer) {
        return;
    }
    auto offer = readOffer(message);
    if (!offer || offer->nonce.size() > kMaxOfferNonceSize) {
        return;
    }
    const std::string prefix = "offer for " + state.id + " from " + peer.remote();
    auto host = hosts_.find(state.id);
    if (host == hosts_.end()) {
        note(prefix + ": offline");
        peer.sendText(makeError(kSignalErrorOffline));
        return;
    }
    if (!offers_.allow(state.id, now)) {
        note(prefix + ": rate-limited");
        peer.sendText(makeError(kSignalErrorRateLimited));
        return;
    }
    const std::vector<std::string> candidates = boundedCandidates(offer->candidates);
    const std::string sid = newSid();
    exchanges_[sid] = Exchange{&peer, host->second, now};
    state.sids.insert(sid);
    peers_.at(host->second).sids.insert(sid);
    host->second->sendText(makeForwardedOffer(sid, offer->nonce, candidates));
    note(prefix + ": forwarded as sid " + sid + " (" + std::to_string(candidates.size()) +
         " candidates)");
}

void SignalHub::takeOffline(SignalPeer& host, PeerState& state, std::string_view why) {
    auto online = hosts_.find(state.id);
    if (online == hosts_.end() || online->second != &host) {
        return;
    }
    hosts_.erase(online);
    // Clients still waiting for this host's answer learn that it will not come.
    const std::set<std::string> sids = state.sids;
    for (const std::string& sid : sids) {
        auto ex = exchanges_.find(sid);
        if (ex != exchanges_.end()) {
            ex->second.client->sendText(makeError(kSignalErrorHostGone));
        }
        dropExchange(sid);
    }
    note("host " + state.id + " offline" + std::string(why));
}

void SignalHub::disconnected(SignalPeer& peer) {
    auto it = peers_.find(&peer);
    if (it == peers_.end()) {
        return;
    }
    if (it->second.role == SignalRole::Host) {
        takeOffline(peer, it->second, "");
    }
    forget(peer);
}

void SignalHub::forget(SignalPeer& peer) {
    auto it = peers_.find(&peer);
    if (it == peers_.end()) {
        return;
    }
    auto online = hosts_.find(it->second.id);
    if (online != hosts_.end() && online->second == &peer) {
        hosts_.erase(online);
    }
    const std::set<std::string> sids = it->second.sids;
    for (const std::string& sid : sids) {
        dropExchange(sid);
    }
    peers_.erase(&peer);
}

void SignalHub::dropExchange(const std::string& sid) {
    auto ex = exchanges_.find(sid);
    if (ex == exchanges_.end()) {
        return;
    }
    for (SignalPeer* side : {ex->second.client, ex->second.host}) {
        auto p = peers_.find(side);
        if (p != peers_.end()) {
            p->second.sids.erase(sid);
        }
    }
    exchanges_.erase(ex);
}

void SignalHub::expireExchanges(Clock::time_point now) {
    // A client waits about 10 s for its answer; after a minute nobody waits any more.
    if (now - lastExpiry_ < kExchangeLifetime / 4) {
        return;
    }
    lastExpiry_ = now;
    std::vector<std::string> expired;
    for (const auto& [sid, ex] : exchanges_) {
        if (now - ex.created >= kExchangeLifetime) {
            expired.push_back(sid);
        }
    }
    for (const std::string& sid : expired) {
        dropExchange(sid);
    }
}

std::string SignalHub::newSid() const {
    for (;;) {
        std::string sid = std::to_string(random64());
        if (!exchanges_.contains(sid)) {
            return sid;
        }
    }
}

}  // namespace ov
