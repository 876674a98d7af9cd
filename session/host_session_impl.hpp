#pragma once
// The private state of ov::HostSession and the operations that run on its loop thread.
// Everything here is touched on the loop thread only, except where a member says otherwise.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "crypto/secure_channel.hpp"
#include "crypto/types.hpp"
#include "net/event_loop.hpp"
#include "net/path.hpp"
#include "net/source_limiter.hpp"
#include "session/access_control.hpp"
#include "session/hello_gate.hpp"
#include "session/host_congestion.hpp"
#include "session/host_session.hpp"
#include "session/loop_guard.hpp"
#include "session/punch_budget.hpp"
#include "session/retransmit_store.hpp"
#include "session/sealed_batch.hpp"
#include "session/session_clock.hpp"
#include "session/signal_backoff.hpp"
#include "session/signal_link.hpp"
#include "session/stun_probe.hpp"
#include "signal/json.hpp"
#include "transfer/transfer_engine.hpp"
#include "wire/byte_codec.hpp"
#include "wire/packet.hpp"
#include "wire/wire_message.hpp"

namespace ov {

constexpr int64_t kPeerTimeoutNs = 6'000'000'000;  // a peer silent for longer is forgotten
constexpr int kByeRepeats = 3;                     // Bye packets sent when the host ends a session
constexpr uint8_t kByeEndedByHost = 1;
constexpr uint8_t kDefaultCodecMask = 3;  // what a client that names no codecs is taken to decode
constexpr int64_t kTransferServiceNs = 20'000'000;
// Handshaken peers held at once. A client needs one entry for its path. A flood of hellos
// from many sources (each costs an X25519 and a signature, about 160 us of the loop thread)
// then pushes out the entries heard from least recently, never an admitted one: even at the
// loop's full rate a new entry lasts over half a second, and the table stays under 2 MB.
constexpr size_t kMaxPeers = 4096;

// A handshake answered on an admitted client's path with a new key: anyone can send a hello
// from that endpoint, so it replaces the admitted channel only once a packet sealed with its
// keys passes the PIN check (a client that restarted on the same port).
struct PendingHandshake {
    Key32 clientKey{};
    Bytes reply;
    std::unique_ptr<SecureChannel> channel;  // never null
};

struct PeerEntry {
    Path path;                               // replies go back on it
    Key32 clientKey{};                       // the ephemeral key of the peer's hello
    Bytes cachedReply;                       // re-sent when the same hello repeats
    std::unique_ptr<SecureChannel> channel;  // never null
    bool authenticated = false;              // passed the PIN check
    int64_t lastHeard = 0;                   // last sealed packet that opened and decoded
    std::optional<PendingHandshake> pending;
    bool toldEarlyDisplayChoice = false;  // a display choice before admission was logged
};

// The key of a path's sender for the per-source limits: a direct peer's IPv4 address, or the
// token of a relayed one (all of which arrive from the server's address).
uint64_t sourceKey(const Path& path);

struct HostSession::Impl {
    Impl(Config config, Callbacks callbacks, SignalConnector connector, Timing timing);
    ~Impl();

    // host_session.cpp
    void startAll();
    void startStep();
    void stopFromOwner();
    void log(const std::string& line) const;
    void reportStatus(bool online, const std::string& detail) const;

    // host_router.cpp: every datagram of the socket, and sending on a path.
    void onDatagram(std::span<const uint8_t> datagram, const Endpoint& from);
    void onServerDatagram(const uint8_t* data, size_t size);
    void onPeerDatagram(const Path& path, const uint8_t* data, size_t size);
    void answerProbe(const Path& path, const WireMessage& probe);
    static std::optional<WireMessage> decodeEnvelope(const uint8_t* data, size_t size);
    bool sendOn(const Path& path, std::span<const uint8_t> datagram) const;

    // host_peers.cpp: handshakes and the sealed packets of peers.
    void onHello(const Path& path, const Key32& clientKey);
    void onSealed(const Path& path, const uint8_t* data, size_t size);
    void onAuth(PeerEntry& peer, const Packet& auth);
    void noteEarlyDisplayChoice(PeerEntry& peer, const Packet& packet);
    void onPendingAuth(PeerEntry& peer, const Packet& auth);
    void sendSealed(const PeerEntry& peer, std::span<const uint8_t> plain) const;
    void sendPacket(const PeerEntry& peer, const Packet& packet) const;
    PeerEntry* admittedClient();  // the current client's entry when it is authenticated
    void makeRoomForPeer();
    void endCurrentClient(const std::string& how);
    void disconnectNow();
    void timeoutSweep();

    // host_frames.cpp: video and retransmission.
    void sendFrameNow(uint32_t frameIndex, std::vector<IndexedPacket>& packets);
    void onNack(const Packet& nack);

    // host_congestion.cpp: pacing and rate control for the current client.
    void congestionClientAdmitted(bool sendsReports);
    void queueVideo(uint32_t frameIndex, std::vector<IndexedPacket>& packets);
    void queueResend(uint32_t frameIndex, std::span<const uint8_t> fragment);
    void pace();
    // True when plain is a rate-control packet (handled, or dropped when not the client's).
    bool onRateFeedback(PeerEntry& peer, const Path& path, std::span<const uint8_t> plain);
    void congestionKeyframeRequest();
    void congestionResendRequest(size_t fragments);
    void congestionTick();
    void applyRate();

    // host_audio_route.cpp: the current client's sound.
    void onAudioRequest(uint8_t audioCodecs);
    void queueAudio(Bytes packet);

    // host_punch.cpp: triggerBytes is the size of the message that named the candidates.
    void punch(const std::vector<Endpoint>& candidates, uint64_t token, size_t triggerBytes);

    // host_rendezvous.cpp
    void startRendezvous();
    void registerNow();

    // host_signaling.cpp: STUN and the signaling server.
    void startStun();
    void onStunAnswer(std::span<const uint8_t> datagram);
    void connectSignal();
    void signalClosed(const std::string& reason);
    void onSignalMessage(const Json& message);

    std::weak_ptr<Impl> self;
    const Config config;
    const Callbacks callbacks;
    const SignalConnector connector;
    const SessionClock clock;
    const LoadedIdentity loadedIdentity;  // the identity and what its key file needed
    const Identity& identity;
    AccessControl access;             // the PIN and the wrong-PIN lockout
    std::unique_ptr<EventLoop> loop;  // its thread is the only one to touch what follows

    std::string signalingUrl;            // empty unless the server setting is a signaling URL
    std::optional<Endpoint> rendezvous;  // once resolved
    bool registered = false;             // the first PublicEndpoint has been seen
    StunProbe stun;
    SignalLink signal{*loop};  // destroyed before the loop it posts to
    SignalBackoff backoff;
    bool stopping = false;

    std::map<Path, PeerEntry> peers;
    std::optional<Path> currentClient;
    std::optional<Path> audioClient;  // the client whose AudioRequest asked for sound
    RetransmitStore retransmit;
    HostCongestion congestion{config.minBitsPerSecond, config.maxBitsPerSecond};
    PunchBudget punchBudget;
    uint64_t punchRefusals = 0;  // since the last line that told of them
    int64_t lastRefusalLog = std::numeric_limits<int64_t>::min() / 2;
    HelloGate hellos;
    SourceLimiter probes;  // Probe answers per source
    std::unique_ptr<TransferEngine> transfers;
    // The engine's packets, sent together after each call into it that may send.
    SealedBatch transferOut{*loop};

    // Owner side (the public object's threads): start and stop each act once.
    std::atomic<bool> started{false};
    std::atomic<bool> stopped{false};
};

}  // namespace ov
