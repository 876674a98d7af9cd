#include "servers/rendezvous/rendezvous_hub.hpp"

#include <algorithm>
#include <utility>

#include "crypto/ed25519.hpp"
#include "crypto/host_id.hpp"
#include "crypto/random.hpp"
#include "net/endpoint_text.hpp"
#include "net/rendezvous.hpp"
#include "wire/wire_message.hpp"

namespace ov {

namespace {

uint64_t distance(uint64_t a, uint64_t b) {
    return a > b ? a - b : b - a;
}

std::string describeHost(const std::string& hostId, const Endpoint& at) {
    return formatHostId(hostId) + " at " + formatEndpoint(at);
}

}  // namespace

RendezvousHub::RendezvousHub(RendezvousLimits limits, Send send, Log log, uint64_t hashKey)
    : limits_(limits),
      send_(std::move(send)),
      log_(std::move(log)),
      sources_(limits.requests, limits.maxSources, hashKey),
      relayBytes_(limits.relayBytes, limits.maxSources, hashKey ^ 0x9E3779B97F4A7C15ull),
      registrations_(0, KeyedHash(hashKey)),
      relays_(0, KeyedHash(hashKey)),
      addressUse_(0, KeyedHash(hashKey)) {}

void RendezvousHub::handle(std::span<const uint8_t> datagram, const Endpoint& from, int64_t now,
                           uint64_t unixMs) {
    handle(datagram, from, now, unixMs, send_);
}

void RendezvousHub::handle(std::span<const uint8_t> datagram, const Endpoint& from, int64_t now,
                           uint64_t unixMs, const Send& out) {
    // Relayed datagrams are the bulk of the traffic: forwarded or dropped without decoding
    // (but for the answers to the server's checks), and counted against the sender's budget
    // of relayed bytes rather than its request rate.
    if (const auto token = relayToken(datagram.data(), datagram.size())) {
        std::lock_guard lock(mutex_);
        forwardRelay(datagram, *token, from, now, out);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        if (!sources_.allow(from.address, now)) {
            ++counters_.droppedSourceRate;
            return;
        }
    }
    const int type = peekWireType(datagram.data(), datagram.size());
    if (type != int(WireType::Register) && type != int(WireType::Connect)) {
        ++counters_.droppedOther;
        return;  // nothing else is addressed to the server
    }
    WireMessage m;
    try {
        m = decodeWireMessage(datagram);
    } catch (const DecodeError&) {
        ++counters_.droppedOther;
        return;
    }
    if (type == int(WireType::Register)) {
        // The signature check is the costly part; it needs no table, so the threads that call
        // in check theirs side by side.
        if (!isSignedRegister(m, unixMs)) {
            ++counters_.droppedBadRegister;
            return;
        }
        std::lock_guard lock(mutex_);
        onRegister(m, from, now, unixMs, out);
    } else {
        std::lock_guard lock(mutex_);
        onConnect(m, from, now, out);
    }
}

void RendezvousHub::forwardRelay(std::span<const uint8_t> datagram, uint64_t token,
                                 const Endpoint& from, int64_t now, const Send& out) {
    auto it = relays_.find(token);
    if (it == relays_.end()) {
        ++counters_.droppedRelay;
        return;
    }
    RelayPair& pair = it->second;
    if (!isLive(pair, now)) {
        ++counters_.droppedRelay;
        eraseRelay(it);
        return;
    }
    RelaySide* sender = nullptr;
    RelaySide* receiver = nullptr;
    if (from == pair.client.at) {
        sender = &pair.client;
        receiver = &pair.host;
    } else if (from == pair.host.at) {
        sender = &pair.host;
        receiver = &pair.client;
    } else {
        ++counters_.droppedRelay;
        return;  // only the two sides that the introduction tied to the token
    }
    // Relayed bytes are the sender's: its address pays for them on every pair it uses.
    if (!relayBytes_.allow(from.address, now, double(datagram.size()))) {
        ++counters_.droppedRelayRate;
        return;
    }
    const std::span<const uint8_t> carried = datagram.subspan(kRelayHeaderSize);
    if (peekWireType(carried.data(), carried.size()) == int(WireType::Probe)) {
        try {
            const WireMessage echo = decodeWireMessage(carried);
            if (echo.isReply && echo.token == token && echo.probeTime == sender->secret) {
                sender->confirmed = true;  // the answer to the server's own check
                pair.lastActive = std::max(pair.lastActive, now);
                return;
            }
        } catch (const DecodeError&) {
            // an ordinary datagram for the other side
        }
    }
    if (!pair.datagrams.take(limits_.relayDatagrams, now)) {
        ++counters_.droppedRelayRate;
        return;
    }
    pair.lastActive = std::max(pair.lastActive, now);
    checkSide(*sender, token, now, out);
    if (!receiver->confirmed) {
        ++counters_.droppedRelayUnconfirmed;
        checkSide(*receiver, token, now, out);
        return;
    }
    if (!pair.started) {
        pair.started = true;
        log_("relay started between client " + formatEndpoint(pair.client.at) + " and host " +
             describeHost(pair.hostId, pair.host.at));
    }
    ++counters_.relayedDatagrams;
    counters_.relayedBytes += datagram.size();
    out(receiver->at, datagram);  // in the same wrapping, token and all
}

void RendezvousHub::checkSide(RelaySide& side, uint64_t token, int64_t now, const Send& out) {
    if (side.confirmed || (side.lastCheck != 0 && now - side.lastCheck < kRelayCheckIntervalNs)) {
        return;
    }
    side.lastCheck = now;
    WireMessage check;
    check.type = uint8_t(WireType::Probe);
    check.token = token;
    check.probeTime = side.secret;
    out(side.at, wrapRelay(token, encodeWireMessage(check)));
}

RendezvousHub::RelaySide RendezvousHub::newSide(const Endpoint& at) {
    return RelaySide{at, random64(), false, 0};
}

bool RendezvousHub::isSignedRegister(const WireMessage& m, uint64_t unixMs) {
    // Cheapest checks first; the signature is verified last.
    if (distance(m.timestamp, unixMs) > kRegisterClockSkewMs ||
        hostIdFromPublicKey(m.identityKey) != m.hostId) {
        return false;
    }
    const auto input = registerSignatureInput(m.hostId, m.timestamp);
    return ed25519Verify(m.identityKey, input.data(), input.size(), m.signature);
}

void RendezvousHub::onRegister(const WireMessage& m, const Endpoint& from, int64_t now,
                               uint64_t unixMs, const Send& out) {
    auto it = registrations_.find(m.hostId);
    if (it != registrations_.end() && !isRetained(it->second, now, unixMs)) {
        eraseRegistration(it);
        it = registrations_.end();
    }
    const bool known = it != registrations_.end();
    const bool refresh = known && isActive(it->second, now) && it->second.seen == from;
    // A signed Register can be captured and sent again from elsewhere while its timestamp is
    // fresh; only a newer one may move a host, or bring it back once it has expired.
    if (known && !refresh && m.timestamp <= it->second.timestampMs) {
        ++counters_.droppedBadRegister;
        return;
    }
    const bool moves = !known || it->second.seen.address != from.address;
    if (moves) {
        if (!known && registrations_.size() >= limits_.maxRegistrations) {
            ++counters_.droppedRegistrationFull;
            return;
        }
        auto use = addressUse_.find(from.address);
        if (use != addressUse_.end() &&
            use->second.registrations >= limits_.maxRegistrationsPerAddress) {
            ++counters_.droppedRegistrationFull;
            return;
        }
    }

    if (!known) {
        it = registrations_
                 .emplace(m.hostId,
                          Registration{
                              m.hostId, from, {}, 0, now, TokenBucket(limits_.introductions, now)})
                 .first;
    } else if (moves) {
        release(it->second.seen.address, &AddressUse::registrations);
    }
    if (moves) {
        ++addressUse_[from.address].registrations;
    }
    Registration& r = it->second;
    const bool announce = !known || !isActive(r, now) || r.seen != from;
    r.seen = from;
    r.candidates.assign(m.endpoints.begin(),
                        m.endpoints.begin() + std::min(m.endpoints.size(), kMaxEndpointList));
    r.timestampMs = std::max(r.timestampMs, m.timestamp);
    r.lastValid = std::max(r.lastValid, now);
    ++counters_.registrations;

    // Logged before answering, so whoever sees the answer also finds the line.
    if (announce) {
        log_("registered host " + describeHost(r.hostId, from));
    }
    WireMessage answer;
    answer.type = uint8_t(WireType::PublicEndpoint);
    answer.endpoint = from;
    reply(out, from, answer);
}

void RendezvousHub::onConnect(const WireMessage& m, const Endpoint& from, int64_t now,
                              const Send& out) {
    auto reg = registrations_.find(m.hostId);
    if (reg == registrations_.end() || !isActive(reg->second, now)) {
        WireMessage error;
        error.type = uint8_t(WireType::ServerError);
        error.errorCode = kServerErrorUnknownHost;
        ++counters_.unknownHost;
        reply(out, from, error);
        return;
    }
    Registration& host = reg->second;

    auto pair = relays_.find(m.token);
    if (pair != relays_.end() && !isLive(pair->second, now)) {
        eraseRelay(pair);
        pair = relays_.end();
    }
    if (pair != relays_.end() && pair->second.client.at != from) {
        // A token, once tied to a client, cannot be taken over by whoever else learns it.
        WireMessage error;
        error.type = uint8_t(WireType::ServerError);
        error.errorCode = kServerErrorTokenInUse;
        ++counters_.tokenInUse;
        reply(out, from, error);
        return;
    }
    if (!host.introductions.take(limits_.introductions, now)) {
        ++counters_.droppedIntroductionRate;
        return;
    }

    if (pair != relays_.end()) {
        RelayPair& p = pair->second;
        if (p.host.at != host.seen) {
            p.host = newSide(host.seen);  // the host moved since the last Connect
        }
        p.hostId = host.hostId;
        p.lastActive = std::max(p.lastActive, now);
    } else {
        auto use = addressUse_.find(from.address);
        const bool room =
            relays_.size() < limits_.maxRelays &&
            (use == addressUse_.end() || use->second.relays < limits_.maxRelaysPerAddress);
        // Without room the two sides are still introduced; they can punch, only not relay.
        if (room) {
            relays_.emplace(m.token, RelayPair{newSide(from), newSide(host.seen), host.hostId, now,
                                               false, TokenBucket(limits_.relayDatagrams, now)});
            ++counters_.relayPairs;
            ++addressUse_[from.address].relays;
        }
    }

    ++counters_.introductions;
    log_("introduced client " + formatEndpoint(from) + " to host " +
         describeHost(host.hostId, host.seen));

    WireMessage toHost;
    toHost.type = uint8_t(WireType::Introduce);
    toHost.token = m.token;
    toHost.forHost = true;
    toHost.endpoint = from;
    toHost.endpoints.assign(m.endpoints.begin(),
                            m.endpoints.begin() + std::min(m.endpoints.size(), kMaxEndpointList));
    reply(out, host.seen, toHost);

    WireMessage toClient;
    toClient.type = uint8_t(WireType::Introduce);
    toClient.token = m.token;
    toClient.forHost = false;
    toClient.endpoint = host.seen;
    // The Connect's source may be spoofed: this answer stays within four bytes of its size
    // (one host candidate more than it listed), so that with the host's punching toward the
    // same endpoints a spoofed Connect brings its victims at most three bytes per byte.
    toClient.endpoints.assign(
        host.candidates.begin(),
        host.candidates.begin() + std::min(host.candidates.size(), toHost.endpoints.size() + 1));
    reply(out, from, toClient);
}

void RendezvousHub::sweep(int64_t now, uint64_t unixMs) {
    std::lock_guard lock(mutex_);
    for (auto it = registrations_.begin(); it != registrations_.end();) {
        auto next = std::next(it);
        if (!isRetained(it->second, now, unixMs)) {
            eraseRegistration(it);
        }
        it = next;
    }
    for (auto it = relays_.begin(); it != relays_.end();) {
        auto next = std::next(it);
        if (!isLive(it->second, now)) {
            eraseRelay(it);
        }
        it = next;
    }
    sources_.sweep(now);
    relayBytes_.sweep(now);
}

RendezvousHub::Stats RendezvousHub::stats() const {
    std::lock_guard lock(mutex_);
    return Stats{registrations_.size(), relays_.size(), sources_.size()};
}

bool RendezvousHub::isActive(const Registration& r, int64_t now) const {
    return now - r.lastValid < kRegistrationLifetimeNs;
}

bool RendezvousHub::isRetained(const Registration& r, int64_t now, uint64_t unixMs) const {
    // Kept past its lifetime while its newest timestamp could still pass as fresh, so that a
    // replay of it is recognised.
    return isActive(r, now) || unixMs <= r.timestampMs + kRegisterClockSkewMs;
}

bool RendezvousHub::isLive(const RelayPair& p, int64_t now) const {
    return now - p.lastActive < kRelayIdleLifetimeNs;
}

void RendezvousHub::eraseRegistration(
    std::unordered_map<std::string, Registration, KeyedHash>::iterator it) {
    release(it->second.seen.address, &AddressUse::registrations);
    registrations_.erase(it);
}

void RendezvousHub::eraseRelay(std::unordered_map<uint64_t, RelayPair, KeyedHash>::iterator it) {
    release(it->second.client.at.address, &AddressUse::relays);
    relays_.erase(it);
}

void RendezvousHub::release(uint32_t address, size_t AddressUse::*count) {
    auto it = addressUse_.find(address);
    if (it == addressUse_.end()) {
        return;
    }
    --(it->second.*count);
    if (it->second.registrations == 0 && it->second.relays == 0) {
        addressUse_.erase(it);
    }
}

void RendezvousHub::reply(const Send& out, const Endpoint& to, const WireMessage& m) {
    const Bytes bytes = encodeWireMessage(m);
    out(to, bytes);
}

}  // namespace ov
