/*
 * Brings clients and hosts together: it proves a host's identity, passes a client's offer to it
 * and carries the answer back, on this node or through the cluster. A host starts with a challenge
 * and enters hosts_ once authenticated; an offer then opens an entry in exchanges_, which an
 * answer, an error, a disconnect or expiry removes again. Each peer's sids mirror the exchanges it
 * takes part in, and dropExchange keeps both sides in step. The maps hold plain pointers to peers,
 * so a peer must be reported through disconnected or forget before it is destroyed. There is no
 * locking; calls must come on one thread.
 */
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
        // An oversized candidate is left out whole, as a shortened one would be useless, and it
        // does not use up a place in the list.
        if (c.size() <= kMaxCandidateSize) {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace

std::string SignalPeer::source() const {
    const std::string& text = remote();
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || text.find(']') > colon) {
        return text;  // no port, or a bare IPv6 address
    }
    std::string address = text.substr(0, colon);
    if (address.size() >= 2 && address.front() == '[' && address.back() == ']') {
        address = address.substr(1, address.size() - 2);
    }
    return address;
}

SignalHub::SignalHub(Log log, SignalCluster* cluster) : log_(std::move(log)), cluster_(cluster) {}

void SignalHub::note(const std::string& line) const {
    if (log_) {
        log_(line);
    }
}

// Logs the text that the budget hands back rather than the line itself, and nothing when the
// budget returns none.
void SignalHub::noteFrom(const SignalPeer& peer, const std::string& line, Clock::time_point now) {
    if (!log_) {
        return;
    }
    if (auto admitted = logBudget_.admit(peer.source(), line, now)) {
        log_(*admitted);
    }
}

// The ID is only a claim at this point. The host is not entered in hosts_, so it gets no offers
// and cannot displace the real holder until authenticate succeeds.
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
    // For a client, id is the host it asks for, not an ID of its own. Code that looks up hosts_ by
    // id must therefore compare the peer as well.
    state.id = targetId;
    peer.sendText(makeReady());
}

void SignalHub::onMessage(SignalPeer& peer, const std::string& text, Clock::time_point now) {
    auto it = peers_.find(&peer);
    if (it == peers_.end() || it->second.closing) {
        return;
    }
    // Dropping exchanges leaves peers_ untouched, so the iterator found above stays valid.
    expireExchanges(now);
    // Not JSON, not an object, no or an unknown type: ignored like any other stray message.
    const Json message = parseJson(text);
    if (it->second.role == SignalRole::Host) {
        onHostMessage(peer, it->second, message, now);
    } else {
        onClientMessage(peer, it->second, message, now);
    }
}

void SignalHub::onHostMessage(SignalPeer& peer, PeerState& state, const Json& message,
                              Clock::time_point now) {
    const SignalType type = signalType(message);
    if (!state.authenticated) {
        if (type == SignalType::Auth) {
            authenticate(peer, state, message, now);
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
    // An exchange that waits for another node has a null host, so no local host can answer it
    // either.
    if (ex == exchanges_.end() || ex->second.host != &peer) {
        return;  // unknown, expired, its client gone, or another host's offer
    }
    const std::vector<std::string> candidates = boundedCandidates(answer->candidates);
    // A null client means the offer came from another node, named by origin. The answer is then
    // counted there, in remoteAnswer.
    if (ex->second.client) {
        ex->second.client->sendText(makeClientAnswer(candidates));
        ++counters_.answersForwarded;
    } else if (cluster_) {
        cluster_->answer(ex->second.origin, answer->sid, candidates);
    }
    // The first answer ends the exchange; a second one with the same sid finds nothing.
    dropExchange(answer->sid);
}

// A host has one try: a malformed or wrong reply closes the connection. The signature covers a
// nonce made for this connection, so one recorded on another connection does not fit.
void SignalHub::authenticate(SignalPeer& peer, PeerState& state, const Json& message,
                             Clock::time_point now) {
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
    // This name tells two connections of the same host ID apart; remoteReplaced compares it, so it
    // must be set before the cluster hears of the host.
    state.connection = std::to_string(random64());
    // Only now does a second connection for the same ID replace the first.
    auto online = hosts_.find(state.id);
    if (online != hosts_.end() && online->second != &peer) {
        // Must run before hosts_ is overwritten: takeOffline acts only while the entry still
        // points to the old connection, and otherwise the clients waiting on it would not be told.
        replace(*online->second, " (replaced by a new connection)");
    }
    hosts_[state.id] = &peer;
    peer.sendText(makeReady());
    noteFrom(peer, "host " + state.id + " online from " + peer.remote(), now);
    if (cluster_) {
        cluster_->hostOnline(state.id, state.connection);  // and a holder elsewhere is closed
    }
}

// Marks the old connection as closing first, so that messages still arriving from it are ignored.
// Its entry in peers_ stays until disconnected, which finds it no longer in hosts_ and does not
// report it offline twice.
void SignalHub::replace(SignalPeer& old, std::string_view why) {
    PeerState& oldState = peers_.at(&old);
    oldState.closing = true;
    ++counters_.hostsReplaced;
    takeOffline(old, oldState, why);
    old.closeWith(SignalCloseCode::GoingAway, "replaced by a new connection");
}

void SignalHub::refuse(SignalPeer& peer, PeerState& state, const std::string& why) {
    state.closing = true;
    ++counters_.hostsRefused;
    note("host " + state.id + " refused from " + peer.remote() + ": " + why);
    peer.closeWith(SignalCloseCode::PolicyViolation, "auth failed");
}

// May be called for any peer at any time; it does nothing for a client, an authenticated host, or
// a peer that is closing or gone.
void SignalHub::authDeadline(SignalPeer& peer) {
    auto it = peers_.find(&peer);
    if (it == peers_.end() || it->second.role != SignalRole::Host || it->second.authenticated ||
        it->second.closing) {
        return;
    }
    it->second.closing = true;
    ++counters_.hostsRefused;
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
    // Comes before the checks below, so a refused offer still counts as having made one.
    peer.offered();
    const std::string prefix = "offer for " + state.id + " from " + peer.remote();
    auto host = hosts_.find(state.id);
    // Comes before both limiters, so an offer to an offline host uses up no allowance when there
    // is no cluster.
    if (host == hosts_.end() && !cluster_) {
        ++counters_.refusedOffline;
        noteFrom(peer, prefix + ": offline", now);
        peer.sendText(makeError(kSignalErrorOffline));
        return;
    }
    // One source's share first, so that its refused offers do not count against the host.
    if (!sourceOffers_.allow(peer.source() + " " + state.id, now)) {
        ++counters_.refusedSourceLimit;
        noteFrom(peer, prefix + ": rate-limited (this source)", now);
        peer.sendText(makeError(kSignalErrorRateLimited));
        return;
    }
    const std::vector<std::string> candidates = boundedCandidates(offer->candidates);
    const std::string sid = newSid();
    if (host == hosts_.end()) {
        // Perhaps online at another node; that node checks the host's ceiling.
        exchanges_[sid] = Exchange{&peer, nullptr, now, {}};
        state.sids.insert(sid);
        ++counters_.offersToCluster;
        cluster_->offer(RemoteOffer{{}, sid, state.id, offer->nonce, candidates});
        noteFrom(peer, prefix + ": sent on to the cluster as sid " + sid, now);
        return;
    }
    if (!offers_.allow(state.id, now)) {
        ++counters_.refusedHostLimit;
        noteFrom(peer, prefix + ": rate-limited", now);
        peer.sendText(makeError(kSignalErrorRateLimited));
        return;
    }
    exchanges_[sid] = Exchange{&peer, host->second, now, {}};
    state.sids.insert(sid);
    peers_.at(host->second).sids.insert(sid);
    host->second->sendText(makeForwardedOffer(sid, offer->nonce, candidates));
    ++counters_.offersForwarded;
    noteFrom(peer,
             prefix + ": forwarded as sid " + sid + " (" + std::to_string(candidates.size()) +
                 " candidates)",
             now);
}

// The host's side of an offer that began on another node. The exchange gets a null client and
// keeps origin, which is where the answer or error is sent.
void SignalHub::remoteOffer(const RemoteOffer& offer, Clock::time_point now) {
    expireExchanges(now);
    // A sid already in use is ignored, since storing it again would overwrite a running exchange.
    if (!cluster_ || offer.origin.empty() || exchanges_.contains(offer.sid)) {
        return;
    }
    auto host = hosts_.find(offer.hostId);
    if (host == hosts_.end()) {
        cluster_->error(offer.origin, offer.sid, std::string(kSignalErrorOffline));
        return;
    }
    // Counted in the same limiter as local offers, so a host has one ceiling whichever node its
    // clients use. The source's share was checked on the client's node.
    if (!offers_.allow(offer.hostId, now)) {
        ++counters_.refusedHostLimit;
        cluster_->error(offer.origin, offer.sid, std::string(kSignalErrorRateLimited));
        return;
    }
    exchanges_[offer.sid] = Exchange{nullptr, host->second, now, offer.origin};
    peers_.at(host->second).sids.insert(offer.sid);
    host->second->sendText(
        makeForwardedOffer(offer.sid, offer.nonce, boundedCandidates(offer.candidates)));
    ++counters_.offersFromCluster;
}

void SignalHub::remoteAnswer(const std::string& sid, const std::vector<std::string>& candidates) {
    auto ex = exchanges_.find(sid);
    if (ex == exchanges_.end() || !ex->second.client || ex->second.host) {
        return;  // unknown, expired, or its client gone
    }
    ex->second.client->sendText(makeClientAnswer(boundedCandidates(candidates)));
    ++counters_.answersForwarded;
    dropExchange(sid);
}

void SignalHub::remoteError(const std::string& sid, const std::string& code) {
    auto ex = exchanges_.find(sid);
    if (ex == exchanges_.end() || !ex->second.client || ex->second.host) {
        return;
    }
    // Only these two codes are counted as refusals; others, such as the one for a host that went
    // away, are just passed on.
    if (code == kSignalErrorOffline) {
        ++counters_.refusedOffline;
    } else if (code == kSignalErrorRateLimited) {
        ++counters_.refusedHostLimit;
    }
    ex->second.client->sendText(makeError(code));
    dropExchange(sid);
}

// The cluster reports that another node now holds this host. The connection name guards against a
// late report closing a newer connection.
void SignalHub::remoteReplaced(const std::string& hostId, const std::string& connection) {
    auto online = hosts_.find(hostId);
    if (online == hosts_.end() || peers_.at(online->second).connection != connection) {
        return;  // gone already, or a newer connection here
    }
    replace(*online->second, " (replaced by a new connection on another node)");
}

// Does nothing unless this very connection is the one in hosts_, so a host that never
// authenticated or was already replaced leaves no trace in the log or the cluster.
void SignalHub::takeOffline(SignalPeer& host, PeerState& state, std::string_view why) {
    auto online = hosts_.find(state.id);
    if (online == hosts_.end() || online->second != &host) {
        return;
    }
    hosts_.erase(online);
    if (cluster_) {
        cluster_->hostOffline(state.id, state.connection);
    }
    // Clients still waiting for this host's answer learn that it will not come.
    const std::set<std::string> sids = state.sids;
    for (const std::string& sid : sids) {
        auto ex = exchanges_.find(sid);
        if (ex != exchanges_.end()) {
            if (ex->second.client) {
                ex->second.client->sendText(makeError(kSignalErrorHostGone));
            } else if (cluster_) {
                cluster_->error(ex->second.origin, sid, std::string(kSignalErrorHostGone));
            }
        }
        dropExchange(sid);
    }
    // Within the source's budget too: host IDs cost nothing to make, so these can flood.
    noteFrom(host, "host " + state.id + " offline" + std::string(why), Clock::now());
}

// takeOffline has to come first: it tells waiting clients and the cluster, while forget only
// removes the entries without a word to anyone.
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
    // The pointer is compared because a client's id names its target; without this a leaving
    // client would take the host offline.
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
    // One side is null in an exchange that spans nodes; the lookup finds no such peer and skips
    // it.
    for (SignalPeer* side : {ex->second.client, ex->second.host}) {
        auto p = peers_.find(side);
        if (p != peers_.end()) {
            p->second.sids.erase(sid);
        }
    }
    exchanges_.erase(ex);
}

// Called when messages or remote offers arrive, not by a timer, and it sweeps at most once per
// quarter of the lifetime. With a lifetime of 60 s an exchange could last about 75 s, or longer on
// a quiet server. The client is not told.
void SignalHub::expireExchanges(Clock::time_point now) {
    // A client waits about 10 s for its answer; after a minute nobody waits any more.
    if (now - lastExpiry_ < kExchangeLifetime / 4) {
        return;
    }
    lastExpiry_ = now;
    // Collected first, since dropExchange erases from the map being walked.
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

// Checks for a clash only among the exchanges of this node; remoteOffer on the receiving node
// ignores a sid it already has.
std::string SignalHub::newSid() const {
    for (;;) {
        std::string sid = std::to_string(random64());
        if (!exchanges_.contains(sid)) {
            return sid;
        }
    }
}

}  // namespace ov
