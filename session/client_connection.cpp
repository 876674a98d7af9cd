// Connection attempts of the client session: locating the host, probing and choosing a path,
// the handshake and the PIN check, lost connections, and the two ways a session fails.
#include <algorithm>
#include <cstdio>

#include "crypto/device_proof.hpp"
#include "crypto/host_id.hpp"
#include "crypto/random.hpp"
#include "net/endpoint_text.hpp"
#include "net/local_addresses.hpp"
#include "session/client_session_impl.hpp"
#include "session/session_packet.hpp"

namespace ov {

namespace {

// Clears bit 63 and keeps the other 63 bits, so a random 0x8000000000000005 becomes the token 5.
constexpr uint64_t kTokenMask = 0x7FFF'FFFF'FFFF'FFFFull;  // tokens keep their top bit clear

}  // namespace

// Every change of state goes through here because the ticks measure from these fields: stateSince
// restarts the state's time-out, and a zero lastSend makes the first repeat check in the new state
// due at once instead of after a full interval.
void ClientSession::Impl::setState(ClientState next) {
    state = next;
    stateSince = clock.now();
    lastSend = 0;
}

// Starts an attempt from nothing, for a retry as well: whatever the previous attempt left behind
// must go before the new state is set. The fresh token makes late introductions and probes of the
// old attempt fail their token checks, and clearing rejectedReply keeps an old forged reply out of
// this attempt's failure text.
void ClientSession::Impl::beginAttempt() {
    reconnect.attemptStarted();
    signal.close();
    signal.drop();
    token = random64() & kTokenMask;
    keyPair = std::make_unique<EphemeralKeyPair>(makeEphemeralKeyPair());
    channel.reset();
    rejectedReply.clear();
    hostPath.reset();
    gathered = false;
    stun.forget();
    paths.clear();
    video.restart();
    rtt.resetMinimum();

    // A known address needs no introduction and no probing, so the attempt enters at Handshaking.
    // hostPath is set first because the Handshaking tick dereferences it.
    if (directTarget) {
        hostPath = Path::direct(*directTarget);
        log("Path: " + describePath(*hostPath));
        setState(ClientState::Handshaking);
        return;
    }
    // With a rendezvous server nothing is sent here: tickLocating sends the Connect and repeats
    // it. Otherwise the signaling connection is opened once per attempt.
    setState(ClientState::Locating);
    if (rendezvous)
        log("Asking rendezvous " + formatEndpoint(*rendezvous));
    else
        connectSignal();
}

// Drives the attempt by time, while the on... methods drive it by messages. The clock is read
// once, so a state entered during this tick is first timed on the next one.
void ClientSession::Impl::connectionTick() {
    const int64_t t = clock.now();
    const int64_t elapsed = t - stateSince;
    switch (state) {
        case ClientState::Locating:
            tickLocating(t, elapsed);
            break;
        case ClientState::Probing:
            selectPath(t, elapsed);
            break;
        case ClientState::Handshaking:
            if (elapsed > kHandshakeTimeoutNs) {
                // Only replies that failed the check came: name the check, not the silence.
                fail(rejectedReply.empty()
                         ? "Host did not answer the handshake on " + describePath(*hostPath) + "."
                         : "Host identity check failed: " + rejectedReply +
                               ". Possible impersonation, not connecting.");
            } else if (t - lastSend >= kHelloRepeatNs) {
                // Hellos repeat with the same key pair for the whole attempt, so a reply to any of
                // them can still complete the handshake.
                lastSend = t;
                sendMessage(*hostPath, makeHandshakeHello(*keyPair));
            }
            break;
        case ClientState::Authenticating:
            if (elapsed > kAuthTimeoutNs) {
                fail("Host did not answer the PIN check.");
            } else if (t - lastSend >= kAuthRepeatNs) {
                lastSend = t;
                sendAuth();
            }
            break;
        case ClientState::Connected:
            tickConnected(t);
            break;
        case ClientState::Stopped:
            break;
    }
}

// Locating serves two purposes: waiting for an introduction, and parking between a failure and its
// retry. Only the first may time out or send.
void ClientSession::Impl::tickLocating(int64_t t, int64_t elapsed) {
    // While a retry waits out its back-off, nothing is asked.
    if (reconnect.retryPending())
        return;
    if (elapsed > kClientIntroductionTimeoutNs) {
        fail("No answer from the signaling server / host.");
        return;
    }
    // The token stays the same across repeats, so an answer to an earlier Connect is still
    // accepted by onIntroduce.
    if (rendezvous && t - lastSend >= kClientConnectIntervalNs) {
        lastSend = t;
        WireMessage connect;
        connect.type = static_cast<uint8_t>(WireType::Connect);
        connect.hostId = hostId;
        connect.token = token;
        connect.endpoints = localCandidates(loop.localPort());
        sendMessage(Path::direct(*rendezvous), connect);
    }
}

void ClientSession::Impl::tickConnected(int64_t t) {
    if (t - lastSend >= kPingIntervalNs) {
        lastSend = t;
        Packet ping = packetOf(PacketType::Ping);
        ping.echoTime = t;
        sendPacket(ping);
        // This check sits inside the ping branch, so ClientReady and the audio request go out only
        // together with a ping, at the first one after the ready interval has passed.
        if (t - lastReady > kReadyIntervalNs) {
            sendPacket(packetOf(PacketType::ClientReady));
            sendAudioRequest();
            lastReady = t;
        }
    }
    // This comes last because connectionLost leaves the Connected state, and nothing above may run
    // for a connection already given up.
    if (t - lastDataAt > kConnectionLostNs)
        connectionLost();
}

// Puts the main endpoint first and skips its repeats in the list: endpoint A with the list B, A, C
// gives A, B, C. The order matters, since onCandidates keeps only the front of a long list.
void ClientSession::Impl::onIntroduce(const WireMessage& message) {
    if (message.token != token || message.forHost)
        return;
    std::vector<Endpoint> candidates{message.endpoint};
    for (const Endpoint& e : message.endpoints)
        if (e != message.endpoint)
            candidates.push_back(e);
    onCandidates(candidates);
}

// An error counts only while an introduction is awaited; one that arrives during probing or a
// back-off must not fail an attempt that has moved on.
void ClientSession::Impl::onServerError(const WireMessage& message) {
    if (state != ClientState::Locating || reconnect.retryPending())
        return;
    fail(message.errorCode == 1 ? "Host is offline or the ID is wrong."
                                : "Server rejected the request.");
}

// Leaving Locating at the end makes a second introduction for the same token do nothing, so the
// paths under measurement are not disturbed.
void ClientSession::Impl::onCandidates(const std::vector<Endpoint>& candidates) {
    if (state != ClientState::Locating || reconnect.retryPending())
        return;
    char line[96];
    std::snprintf(line, sizeof line, "Host answered with %zu candidate(s); probing paths",
                  candidates.size());
    log(line);
    // Every candidate is probed every 40 ms: a host (or whoever answers for it) that names
    // many cannot aim that at a crowd of addresses.
    const size_t direct = std::min(candidates.size(), kMaxEndpointList);
    for (size_t i = 0; i < direct; ++i)
        paths.add(Path::direct(candidates[i]));
    // The relay is added on top of the direct limit: twelve candidates with a rendezvous server
    // give eight direct paths and one relayed. It uses the attempt's token.
    if (rendezvous)
        paths.add(Path::relayed(*rendezvous, token));
    if (paths.empty()) {
        fail("No path to try (no candidates and no relay).");
        return;
    }
    setState(ClientState::Probing);
}

// Asked again on every Probing tick until the table either gives up or names a path. Setting
// hostPath before Handshaking is what lets the tick send its hello and onHandshakeReply compare
// paths.
void ClientSession::Impl::selectPath(int64_t t, int64_t elapsed) {
    const PathTable::Decision d = paths.decide(t, elapsed);
    if (d.verdict == PathTable::Verdict::Fail) {
        fail("No path to the host worked (NAT too strict and no relay available).");
        return;
    }
    if (d.verdict == PathTable::Verdict::Probe) {
        probeAll(t);
        return;
    }
    log("Paths: " + paths.describeMeasured());
    hostPath = d.path;
    log("Path: " + describePath(*hostPath));
    signal.close();
    setState(ClientState::Handshaking);
}

// The datagram is encoded once and is the same for every path. It carries its own sending time, so
// no record of outstanding probes is needed to measure a reply.
void ClientSession::Impl::probeAll(int64_t t) {
    WireMessage probe;
    probe.type = static_cast<uint8_t>(WireType::Probe);
    probe.token = token;
    probe.isReply = false;
    probe.probeTime = t;
    const Bytes datagram = encodeWireMessage(probe);
    for (const auto& [path, measured] : paths.entries())
        sendOn(path, datagram);
}

void ClientSession::Impl::onProbe(const Path& path, const WireMessage& probe) {
    if (probe.token != token)
        return;
    // Unsigned, like the probe time the reply carries back: its sender may have put anything.
    const uint64_t t = clock.now();
    // A request is answered in any state, with its probe time returned unchanged for the sender to
    // measure. While Probing, the path it arrived on becomes a candidate too, even if no
    // introduction listed it.
    if (!probe.isReply) {
        WireMessage reply = probe;
        reply.isReply = true;
        sendMessage(path, reply);
        if (state == ClientState::Probing)
            paths.add(path);
        return;
    }
    // A probe time later than now would make the unsigned subtraction below wrap to a huge round
    // trip. A probe sent at 1,000,000 ns and answered at 6,000,000 ns is recorded as 5,000,000 ns,
    // or 5 ms.
    if (state != ClientState::Probing || probe.probeTime > t)
        return;
    paths.recordReply(path, t - probe.probeTime, t);
}

// Only the first valid reply counts: it moves the state on, so answers to repeated hellos are
// dropped here and cannot replace the channel.
void ClientSession::Impl::onHandshakeReply(const Path& path, const WireMessage& reply) {
    if (state != ClientState::Handshaking || !onHostPath(path))
        return;
    HandshakeResult result;
    try {
        result = finishHandshake(*keyPair, reply, hostId);
    } catch (const std::exception& e) {
        // One forged reply must not end the attempt: the real host's reply may follow.
        rejectedReply = e.what();
        return;
    }
    channel = std::make_unique<SecureChannel>(result.keys.clientToHost, result.keys.hostToClient);
    hostIdText = formatHostId(result.hostId);
    // Kept for sendDeviceProof, which signs it and so ties the proof to this one handshake.
    transcript = result.transcript;
    if (hostId.empty())
        log("Host ID " + hostIdText + " (not verified)");
    setState(ClientState::Authenticating);
    sendAuth();
}

// Sent at once after the handshake and again by the tick until a result comes; with an empty PIN
// each repeat brings its own device proof.
void ClientSession::Impl::sendAuth() {
    Packet auth = packetOf(PacketType::Auth);
    auth.pin = config.pin;
    auth.codecs = config.codecMask;
    auth.receiverReports = true;
    sendPacket(auth);
    // Without a PIN only a remembered device could be let in.
    if (config.pin.empty())
        sendDeviceProof(false);
}

// The remember flag separates the two uses: false asks to be let in without a PIN, true asks an
// already accepted session's host to remember the key.
void ClientSession::Impl::sendDeviceProof(bool remember) {
    if (config.deviceKeyPath.empty())
        return;
    // The identity is loaded on first use and kept for later proofs.
    if (!device) {
        try {
            device = loadOrCreateIdentity(config.deviceKeyPath);
        } catch (const std::exception&) {
            return;  // the next proof tries again
        }
    }
    Packet proof = packetOf(PacketType::DeviceProof);
    proof.devicePublicKey = device->publicKey;
    proof.deviceSignature = signDeviceProof(*device, transcript);
    proof.remember = remember;
    proof.deviceName = config.deviceName;
    sendPacket(proof);
}

void ClientSession::Impl::onAuthResult(const Packet& result) {
    // The order of the cases matters: a lock is reported as such whatever PIN was sent, and only
    // then does an empty PIN decide between the two other texts. Those two stop the session at
    // once, since repeating the same request would not help.
    if (!result.accepted) {
        if (result.lockSeconds != 0) {
            char text[80];
            std::snprintf(text, sizeof text, "Too many wrong PINs: host locked for %u s.",
                          static_cast<unsigned>(result.lockSeconds));
            // Others' wrong PINs locked the host while this session was away: the right PIN
            // works again once the lock ends, so a reconnection keeps trying in its window.
            if (reconnect.reconnecting())
                fail(text);
            else
                stopWithError(text);
        } else if (!config.pin.empty()) {
            stopWithError("Wrong PIN.");
        } else {
            stopWithError(
                "This device is not trusted by the host yet: connect once with the PIN and "
                "Remember.");
        }
        return;
    }
    // Read before stopReconnecting ends the reconnection, because both the log text and the
    // callback below depend on it.
    const bool wasReconnecting = reconnect.reconnecting();
    const std::string pathText = describePath(*hostPath);
    log(std::string(wasReconnecting ? "Reconnected (" : "Connected (") + pathText +
        ", end-to-end encrypted)");
    reconnect.stopReconnecting();
    setState(ClientState::Connected);
    connectedAt = clock.now();
    // Counting silence from now keeps the first Connected tick from seeing the gap left by the
    // previous connection and declaring a loss again.
    lastDataAt = connectedAt;
    stats.connected(connectedAt);
    reports.reset();  // a new channel numbers its datagrams from zero
    if (wasReconnecting && callbacks.onReconnecting)
        callbacks.onReconnecting(false);
    // Raised once per session; later connections are announced through onReconnecting(false)
    // instead.
    if (!connectedOnce && callbacks.onConnected)
        callbacks.onConnected(pathText);
    connectedOnce = true;
    if (config.rememberDevice && !config.pin.empty())
        sendDeviceProof(true);
    sendPacket(packetOf(PacketType::ClientReady));
    sendAudioRequest();
    sendKeyframeRequest();
}

void ClientSession::Impl::connectionLost() {
    if (config.reconnectWindowSeconds <= 0) {
        stopWithError("Connection lost (no data from the host for 3 s).");
        return;
    }
    // The window has to be opened before beginAttempt, so that a failure of the new attempt is
    // judged by fail as part of a reconnection.
    reconnect.connectionLost(clock.now(),
                             static_cast<uint64_t>(clock.seconds(config.reconnectWindowSeconds)));
    log("Connection lost; reconnecting...");
    if (transfers)
        transfers->reset();
    if (callbacks.onReconnecting)
        callbacks.onReconnecting(true);
    beginAttempt();
}

// For failures that a later attempt might cure; the policy decides whether this one is final.
// AlreadyPending returns without a second timer, so one back-off leads to one new attempt.
void ClientSession::Impl::fail(const std::string& reason) {
    const ReconnectPolicy::Decision d = reconnect.failed(clock.now());
    switch (d.verdict) {
        case ReconnectPolicy::Verdict::Final:
            stopWithError(reason);
            return;
        case ReconnectPolicy::Verdict::AlreadyPending:
            return;
        case ReconnectPolicy::Verdict::Retry:
            break;
    }
    // Parks the session: with a retry pending, the tick and the message handlers for Locating do
    // nothing until the timer fires.
    setState(ClientState::Locating);
    log("Reconnecting... (" + reason + ")");
    // The session may have stopped during the delay, so both conditions are checked again when the
    // timer runs.
    loop.after(clock.seconds(d.delaySeconds), guarded(self, [](Impl& me) {
                   if (me.reconnect.retryPending() && me.state != ClientState::Stopped)
                       me.beginAttempt();
               }));
}

// Ends the session without a retry. The first reason wins: a second call finds Stopped and
// returns, and failureReported keeps onFailed to a single call.
void ClientSession::Impl::stopWithError(const std::string& reason) {
    if (state == ClientState::Stopped)
        return;
    setState(ClientState::Stopped);
    signal.close();
    if (failureReported)
        return;
    failureReported = true;
    if (callbacks.onFailed)
        callbacks.onFailed(reason);
}

}  // namespace ov
