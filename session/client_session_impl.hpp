#pragma once
// The private state of ov::ClientSession and the operations that run on its loop thread.
// Everything here is touched on the loop thread only, except where a member says otherwise.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "congestion/report_builder.hpp"
#include "crypto/handshake.hpp"
#include "crypto/identity.hpp"
#include "crypto/secure_channel.hpp"
#include "crypto/types.hpp"
#include "net/event_loop.hpp"
#include "net/path.hpp"
#include "net/rendezvous.hpp"
#include "session/client_session.hpp"
#include "session/client_state.hpp"
#include "session/loop_guard.hpp"
#include "session/path_table.hpp"
#include "session/reconnect_policy.hpp"
#include "session/rtt_estimator.hpp"
#include "session/sealed_batch.hpp"
#include "session/session_clock.hpp"
#include "session/session_stats.hpp"
#include "session/signal_link.hpp"
#include "session/stun_probe.hpp"
#include "session/video_receiver.hpp"
#include "signal/json.hpp"
#include "transfer/transfer_engine.hpp"
#include "wire/packet.hpp"
#include "wire/wire_message.hpp"

namespace ov {

constexpr int64_t kConnectionTickNs = 40'000'000;    // paces every retry of the connection
constexpr int64_t kStatsIntervalNs = 1'000'000'000;  // one statistics line a second
constexpr int64_t kHandshakeTimeoutNs = 6'000'000'000;
constexpr int64_t kHelloRepeatNs = 300'000'000;
constexpr int64_t kAuthTimeoutNs = 6'000'000'000;
constexpr int64_t kAuthRepeatNs = 500'000'000;
constexpr int64_t kPingIntervalNs = 250'000'000;
constexpr int64_t kReadyIntervalNs = 1'000'000'000;   // ClientReady about once a second
constexpr int64_t kConnectionLostNs = 3'000'000'000;  // no sealed datagram from the host
constexpr uint8_t kByeSleeping = 2;                   // the host is going to sleep or restart

struct ClientSession::Impl {
    Impl(Config config, Callbacks callbacks, SignalConnector connector, Timing timing);
    ~Impl();

    // client_session.cpp: start, stop and the public operations.
    void startAll();
    void log(const std::string& line) const;

    // client_connection.cpp: attempts, the connection tick, paths, handshake and PIN check.
    void beginAttempt();
    void setState(ClientState next);
    void connectionTick();
    void tickLocating(int64_t t, int64_t elapsed);
    void tickConnected(int64_t t);
    void onCandidates(const std::vector<Endpoint>& candidates);
    void selectPath(int64_t t, int64_t elapsed);
    void probeAll(int64_t t);
    void onIntroduce(const WireMessage& message);
    void onServerError(const WireMessage& message);
    void onProbe(const Path& path, const WireMessage& probe);
    void onHandshakeReply(const Path& path, const WireMessage& reply);
    void sendAuth();
    void sendDeviceProof(bool remember);
    void onAuthResult(const Packet& result);
    void connectionLost();
    void fail(const std::string& reason);
    void stopWithError(const std::string& reason);

    // client_router.cpp: every datagram of the socket, and sending on a path.
    void onDatagram(std::span<const uint8_t> datagram, const Endpoint& from);
    void onPathDatagram(const Path& path, const uint8_t* data, size_t size, bool fromServer);
    bool onHostPath(const Path& path) const;
    void sendOn(const Path& path, std::span<const uint8_t> datagram) const;
    void sendMessage(const Path& path, const WireMessage& message) const;

    // client_signaling.cpp
    void connectSignal();
    void onSignalMessage(const Json& message);
    void gather();

    // client_streaming.cpp: sealed packets, video, RTT, statistics and transfers.
    void onSealed(const uint8_t* data, size_t size);
    void onPacket(const Packet& packet);
    void onPong(const Packet& pong);
    bool onFrameDelivered(const AssembledFrame& frame, const EncodedFrame& encoded);
    void sendPacket(const Packet& packet) const;
    void sendIfConnected(const Packet& packet) const;
    void sendKeyframeRequest() const;
    // client_audio.cpp: AudioRequest with the current mask, once sound was ever asked for.
    void sendAudioRequest() const;
    void videoService();
    void statsTick();
    void setUpTransfers();

    // client_feedback.cpp: receiver reports to the host and its rate status.
    void recordArrival(const uint8_t* data, size_t size);
    void sendDueReport();
    void sendPacketBytes(std::span<const uint8_t> plain) const;  // sealed, when connected
    // True when plain is the host's rate status (taken into the statistics).
    bool onRateStatus(std::span<const uint8_t> plain);
    double msSinceHost(uint64_t clientTime, uint64_t hostTime) const;

    std::weak_ptr<Impl> self;
    const Config config;
    const Callbacks callbacks;
    const SignalConnector connector;
    const SessionClock clock;

    // Declared before the signaling socket: a socket calls back until its destructor returns
    // and its callbacks post to the loop, so the loop must outlive it.
    EventLoop loop;
    std::atomic<bool> running{false};  // any thread: between start and stop

    ClientState state = ClientState::Locating;
    int64_t stateSince = 0;
    int64_t lastSend = 0;    // pacing of repeated sends; 0 after every state change
    int64_t lastReady = 0;   // ClientReady pacing while connected
    uint8_t audioCodecs = 0;  // what AudioRequest asks for
    bool audioAsked = false;  // a mask was ever set: a mute must reach the host too
    int64_t lastDataAt = 0;  // last sealed datagram from the host that opened
    int64_t connectedAt = 0;
    uint64_t token = 0;  // the attempt's session token, also the signaling nonce

    // What start made of the target and the server setting.
    std::optional<Endpoint> directTarget;
    std::string hostId;  // normalised; empty for a direct target
    std::optional<Endpoint> rendezvous;
    std::string signalingUrl;
    StunProbe stun;         // its public endpoint is learned anew in each attempt
    bool gathered = false;  // the offer went out in this attempt

    std::optional<Path> hostPath;
    std::unique_ptr<EphemeralKeyPair> keyPair;
    std::unique_ptr<SecureChannel> channel;
    std::string hostIdText;
    Digest32 transcript{};
    // Why the attempt's last HandshakeReply failed its check; such a reply may be forged by
    // anyone on the path, so it is remembered for the time-out instead of ending the attempt.
    std::string rejectedReply;

    SignalLink signal{loop};  // one socket per attempt; earlier ones are not heard

    PathTable paths;
    std::optional<Identity> device;
    ReconnectPolicy reconnect;
    bool connectedOnce = false;
    bool failureReported = false;

    VideoReceiver video;
    RttEstimator rtt;
    SessionStats stats;
    ReportBuilder reports;
    std::mt19937_64 lossGenerator;
    std::unique_ptr<TransferEngine> transfers;
    // The engine's packets, sent together after each call into it that may send.
    SealedBatch transferOut{loop};
};

}  // namespace ov
