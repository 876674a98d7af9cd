// Handshaken peers: hellos and their cached replies, the sealed packets of each peer, the PIN
// check that makes one of them the current client, and the ends of its session.

#include <algorithm>
#include <exception>

#include "crypto/handshake.hpp"
#include "session/host_session_impl.hpp"
#include "session/session_packet.hpp"

namespace ov {

void HostSession::Impl::onHello(const Path& path, const Key32& clientKey) {
    const uint64_t source = sourceKey(path);
    auto found = peers.find(path);
    if (found != peers.end()) {
        // The client repeats its hello until a reply gets through; the channel stays. The
        // reply is larger than the hello, so a spoofed repeat gets it only a few times a second.
        const PeerEntry& known = found->second;
        const Bytes* cached = nullptr;
        if (known.clientKey == clientKey)
            cached = &known.cachedReply;
        else if (known.pending && known.pending->clientKey == clientKey)
            cached = &known.pending->reply;
        if (cached) {
            if (hellos.allowCachedReply(source, clock.now()))
                sendOn(path, *cached);
            return;
        }
    }
    const bool admittedPath = found != peers.end() && found->second.authenticated;
    if (!hellos.allowNewKey(
            source, admittedPath ? HelloGate::Standing::Admitted : HelloGate::Standing::Stranger,
            clock.now()))
        return;
    Bytes reply;
    std::unique_ptr<SecureChannel> channel;
    try {
        const HandshakeAnswer answer = answerHandshake(identity, clientKey);
        reply = encodeWireMessage(answer.reply);
        channel =
            std::make_unique<SecureChannel>(answer.keys.hostToClient, answer.keys.clientToHost);
    } catch (const HandshakeError&) {
        return;  // a key that gives no shared secret gets no reply
    }
    if (admittedPath) {
        PeerEntry& peer = found->second;
        peer.pending = PendingHandshake{clientKey, std::move(reply), std::move(channel)};
        sendOn(path, peer.pending->reply);
        return;
    }
    if (found == peers.end()) {
        makeRoomForPeer();
        found = peers.try_emplace(path).first;
    }
    PeerEntry& peer = found->second;
    peer.path = path;
    peer.clientKey = clientKey;
    peer.cachedReply = std::move(reply);
    peer.channel = std::move(channel);
    peer.authenticated = false;  // a new key must pass the PIN check again
    peer.lastHeard = clock.now();
    peer.pending.reset();
    sendOn(path, peer.cachedReply);
}

void HostSession::Impl::makeRoomForPeer() {
    if (peers.size() < kMaxPeers)
        return;
    auto oldest = peers.end();
    for (auto it = peers.begin(); it != peers.end(); ++it) {
        if (it->second.authenticated || it->first == currentClient)
            continue;
        if (oldest == peers.end() || it->second.lastHeard < oldest->second.lastHeard)
            oldest = it;
    }
    if (oldest != peers.end())
        peers.erase(oldest);
}

void HostSession::Impl::onSealed(const Path& path, const uint8_t* data, size_t size) {
    auto found = peers.find(path);
    if (found == peers.end())
        return;
    PeerEntry& peer = found->second;
    std::optional<Bytes> plain = openPacket(*peer.channel, data, size);
    const bool withPendingKeys = !plain && peer.pending;
    if (withPendingKeys)
        plain = openPacket(*peer.pending->channel, data, size);
    if (!plain)
        return;
    if (onRateFeedback(peer, path, *plain))
        return;
    const std::optional<Packet> decoded = decodedPacket(*plain);
    if (!decoded)
        return;
    const Packet& packet = *decoded;
    if (withPendingKeys) {
        // The new keys count for nothing until their PIN check passes.
        if (packet.type == uint8_t(PacketType::Auth))
            onPendingAuth(peer, packet);
        return;
    }
    peer.lastHeard = clock.now();
    hellos.completed(sourceKey(path));
    if (packet.type == uint8_t(PacketType::Auth)) {
        onAuth(peer, packet);
        return;
    }
    if (!peer.authenticated || currentClient != path) {
        noteEarlyDisplayChoice(peer, packet);
        return;
    }
    switch (PacketType(packet.type)) {
        case PacketType::Input:
            if (callbacks.onInput)
                callbacks.onInput(packet.input);
            break;
        case PacketType::KeyframeRequest:
            congestionKeyframeRequest();
            if (callbacks.onKeyframeRequest)
                callbacks.onKeyframeRequest();
            break;
        case PacketType::Ping: {
            Packet pong;
            pong.type = uint8_t(PacketType::Pong);
            pong.echoTime = packet.echoTime;
            pong.hostTime = static_cast<uint64_t>(clock.now());
            sendPacket(peer, pong);
            break;
        }
        case PacketType::Nack:
            onNack(packet);
            break;
        case PacketType::AudioRequest:
            onAudioRequest(packet.audioCodecs);
            break;
        case PacketType::TransferOffer:
        case PacketType::TransferData:
        case PacketType::TransferAck:
            transfers->handlePacket(packet);  // what it sends leaves after the pass
            break;
        case PacketType::SelectDisplay:
            if (callbacks.onSelectDisplay)
                callbacks.onSelectDisplay(packet.displayIndex);
            break;
        default:
            break;  // ClientReady, DeviceProof, Unlock and the rest ask nothing of this host
    }
}

// A peer may only choose what the current client sees; once per peer, so that a flood of
// them costs one line.
void HostSession::Impl::noteEarlyDisplayChoice(PeerEntry& peer, const Packet& packet) {
    if (packet.type != uint8_t(PacketType::SelectDisplay) || peer.toldEarlyDisplayChoice)
        return;
    peer.toldEarlyDisplayChoice = true;
    log("display choice " + std::to_string(packet.displayIndex) + " from " +
        describePath(peer.path) + " ignored: not admitted");
}

void HostSession::Impl::onAuth(PeerEntry& peer, const Packet& auth) {
    const std::string who = describePath(peer.path);
    const AuthVerdict verdict =
        access.check(peer.authenticated, auth.pin, static_cast<uint64_t>(clock.now()), who,
                     [this](const std::string& line) { log(line); });
    if (verdict.admitted) {
        peer.authenticated = true;
        if (currentClient && *currentClient != peer.path) {
            const std::string previous = describePath(*currentClient);
            peers.erase(*currentClient);
            log("previous session " + previous + " replaced");
            transfers->reset();
        }
        currentClient = peer.path;
        // Its video starts again at frame 0: what is kept of earlier frames is not its own, and
        // a NACK must not mix fragments of two frames under one index.
        retransmit.clear();
    }
    Packet result;
    result.type = uint8_t(PacketType::AuthResult);
    result.accepted = verdict.accepted;
    result.lockSeconds = verdict.lockSeconds;
    sendPacket(peer, result);
    if (verdict.admitted) {
        congestionClientAdmitted(auth.receiverReports);
        log("REMOTE SESSION ACTIVE: " + who);
        if (callbacks.onClientConnected)
            callbacks.onClientConnected(auth.codecs ? auth.codecs : kDefaultCodecMask, who);
    }
}

void HostSession::Impl::onPendingAuth(PeerEntry& peer, const Packet& auth) {
    // The check runs as for a new handshake, with the new keys in place; unless it admits
    // them, the admitted channel comes back and the new handshake waits for another try.
    auto swapPending = [&peer] {
        std::swap(peer.clientKey, peer.pending->clientKey);
        std::swap(peer.cachedReply, peer.pending->reply);
        std::swap(peer.channel, peer.pending->channel);
    };
    swapPending();
    peer.authenticated = false;
    onAuth(peer, auth);
    if (peer.authenticated) {
        peer.pending.reset();
        peer.lastHeard = clock.now();
        hellos.completed(sourceKey(peer.path));
        return;
    }
    swapPending();
    peer.authenticated = true;
}

void HostSession::Impl::sendSealed(const PeerEntry& peer, std::span<const uint8_t> plain) const {
    sendOn(peer.path, sealPacket(*peer.channel, plain));
}

void HostSession::Impl::sendPacket(const PeerEntry& peer, const Packet& packet) const {
    sendSealed(peer, encodePacket(packet));
}

PeerEntry* HostSession::Impl::admittedClient() {
    if (!currentClient)
        return nullptr;
    auto found = peers.find(*currentClient);
    if (found == peers.end() || !found->second.authenticated)
        return nullptr;
    return &found->second;
}

void HostSession::Impl::endCurrentClient(const std::string& how) {
    const std::string text = describePath(*currentClient);
    peers.erase(*currentClient);
    currentClient.reset();
    transfers->reset();
    retransmit.clear();
    congestion.pacer.clear();
    log("session " + text + how);
    if (callbacks.onClientGone)
        callbacks.onClientGone();
}

void HostSession::Impl::disconnectNow() {
    if (!currentClient)
        return;
    auto found = peers.find(*currentClient);
    if (found != peers.end()) {
        Packet bye;
        bye.type = uint8_t(PacketType::Bye);
        bye.byeReason = kByeEndedByHost;
        const Bytes plain = encodePacket(bye);
        for (int i = 0; i < kByeRepeats; ++i)
            sendSealed(found->second, plain);
    }
    endCurrentClient(" ended by host");
}

void HostSession::Impl::timeoutSweep() {
    const int64_t t = clock.now();
    bool currentGone = false;
    for (auto it = peers.begin(); it != peers.end();) {
        if (t - it->second.lastHeard <= kPeerTimeoutNs) {
            ++it;
        } else if (it->first == currentClient) {
            currentGone = true;  // erased below, with its log line
            ++it;
        } else {
            it = peers.erase(it);
        }
    }
    if (currentGone)
        endCurrentClient(" ended (timeout)");
    hellos.sweep(t);
    probes.sweep(t);
    punchBudget.sweep(t);
}

}  // namespace ov
