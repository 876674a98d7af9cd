/*
 * Turns the public calls of a client session into work on its event loop. Starting plans the
 * connection on the caller's thread, where name lookups may block, then posts the plan to the
 * loop, which begins the attempt and runs the periodic ticks. Input, transfers and control packets
 * are likewise posted as tasks that capture their arguments by value. Stopping posts the final
 * state change before it stops the loop.
 */
#include "session/client_session.hpp"

#include <algorithm>

#include "crypto/host_id.hpp"
#include "crypto/random.hpp"
#include "net/endpoint_text.hpp"
#include "net/rendezvous.hpp"
#include "session/client_session_impl.hpp"
#include "session/host_session.hpp"
#include "session/session_packet.hpp"
#include "signal/signaling_url.hpp"

namespace ov {

namespace {

constexpr uint16_t kMaxScreenSide = 65535;

// Limits a side to what the packet's 16-bit field can hold: -5 becomes 0 and 70000 becomes 65535,
// where a bare cast would wrap 70000 to 4464.
uint16_t clampSide(int value) {
    return static_cast<uint16_t>(std::clamp(value, 0, static_cast<int>(kMaxScreenSide)));
}

// What start makes of the target and the server setting, handed to the loop in one piece.
struct StartPlan {
    std::string error;  // non-empty: a start-up check failed with this text
    std::optional<Endpoint> directTarget;
    std::string hostId;
    std::optional<Endpoint> rendezvous;
    std::string signalingUrl;
    std::optional<Endpoint> stunServer;
};

// Picks one of three routes: an address to contact directly, a host ID through a signaling server,
// or a host ID through a rendezvous server. It resolves names and may block, so it must not run on
// the loop.
StartPlan planStart(const ClientSession::Config& config, bool haveConnector) {
    StartPlan plan;
    const std::string& target = config.target;
    if (target.find_first_of(".:") != std::string::npos) {
        const ResolvedEndpoint r = resolveEndpoint(target, kDefaultHostPort);
        if (r.ok)
            plan.directTarget = r.endpoint;
        else
            plan.error = "Cannot resolve " + target;
        return plan;
    }
    plan.hostId = normalizeHostId(target);
    if (plan.hostId.size() != kHostIdLength) {
        plan.error = "A host ID has 10 characters, like ABCDE-FGHJK.";
        return plan;
    }
    plan.signalingUrl = signalingUrl(config.serverUrl);
    // An empty result means the setting is no signaling URL, and it is then resolved below as a
    // rendezvous server.
    if (!plan.signalingUrl.empty()) {
        if (!haveConnector) {
            plan.error = "This build cannot reach the signaling server; connect by IP.";
            return plan;
        }
        // Resolved here, on the caller's thread, so that the loop never waits for a name
        // lookup when the server says "ready".
        const ResolvedEndpoint stun = resolveEndpoint(stunServerName(), kStunDefaultPort);
        // A failed STUN lookup is not an error; the plan just goes on without a STUN server.
        if (stun.ok)
            plan.stunServer = stun.endpoint;
        return plan;
    }
    const ResolvedEndpoint server = resolveEndpoint(config.serverUrl, kRendezvousDefaultPort);
    if (server.ok)
        plan.rendezvous = server.endpoint;
    else
        plan.error = "Cannot resolve server " + config.serverUrl;
    return plan;
}

}  // namespace

// The video member reports back through three lambdas: missing fragments become a Nack packet, a
// keyframe request is counted and sent, and an assembled frame goes to onFrameDelivered, whose
// result is returned to video.
ClientSession::Impl::Impl(Config cfg, Callbacks cbs, SignalConnector conn, Timing tim)
    : config(std::move(cfg)),
      callbacks(std::move(cbs)),
      connector(std::move(conn)),
      clock(std::move(tim)),
      loop(0),
      video({[this](const NackEntry& n) {
                 Packet p = packetOf(PacketType::Nack);
                 p.nackFrame = n.frameId;
                 p.missing = n.missing;
                 sendPacket(p);
             },
             [this] {
                 stats.addKeyframeRequest();
                 sendKeyframeRequest();
             },
             [this](const AssembledFrame& f, const EncodedFrame& e) {
                 return onFrameDelivered(f, e);
             }}),
      lossGenerator(random64()) {}

ClientSession::Impl::~Impl() = default;

void ClientSession::Impl::log(const std::string& line) const {
    // Callbacks are optional, and calling an empty std::function would throw.
    if (callbacks.onLog)
        callbacks.onLog(line);
}

void ClientSession::Impl::startAll() {
    running = true;
    // The loop is a member of Impl, so a shared pointer held here would keep Impl alive through
    // its own loop. The weak one lets it go, and a late datagram then does nothing.
    loop.start([weak = self](std::span<const uint8_t> datagram, const Endpoint& from) {
        if (auto me = weak.lock())
            me->onDatagram(datagram, from);
    });

    StartPlan plan = planStart(config, static_cast<bool>(connector));
    if (!plan.error.empty()) {
        // The error is raised on the loop like later failures. Returning here also means that no
        // attempt begins and no tick is registered.
        loop.post(guarded(self, [error = plan.error](Impl& me) { me.stopWithError(error); }));
        return;
    }
    // Posted before the ticks are registered. The fields are filled in on the loop's side and
    // before beginAttempt, which starts from them.
    loop.post(guarded(self, [plan = std::move(plan)](Impl& me) {
        me.directTarget = plan.directTarget;
        me.hostId = plan.hostId;
        me.rendezvous = plan.rendezvous;
        me.signalingUrl = plan.signalingUrl;
        if (plan.stunServer)
            me.stun.setServer(*plan.stunServer);
        me.beginAttempt();
    }));
    loop.every(kConnectionTickNs, guarded(self, [](Impl& me) { me.connectionTick(); }));
    loop.every(kVideoServiceInterval, guarded(self, [](Impl& me) { me.videoService(); }));
    loop.every(kStatsIntervalNs, guarded(self, [](Impl& me) { me.statsTick(); }));
    loop.post(guarded(self, [](Impl& me) { me.setUpTransfers(); }));
    loop.every(kTransferServiceInterval, guarded(self, [](Impl& me) {
                   // Transfers are created by a separate task, so the pointer is checked, and they
                   // are serviced only while connected.
                   if (me.state == ClientState::Connected && me.transfers)
                       me.transfers->service();
               }));
}

ClientSession::ClientSession(Config config, Callbacks callbacks, SignalConnector connector)
    : ClientSession(std::move(config), std::move(callbacks), std::move(connector), Timing{}) {}

ClientSession::ClientSession(Config config, Callbacks callbacks, SignalConnector connector,
                             Timing timing)
    : impl_(std::make_shared<Impl>(std::move(config), std::move(callbacks), std::move(connector),
                                   std::move(timing))) {
    // Impl cannot get a pointer to itself in its constructor, because the shared pointer does not
    // exist yet. It has to be set before startAll, which builds its tasks from it.
    impl_->self = impl_;
}

ClientSession::~ClientSession() {
    stop();
    impl_.reset();
}

void ClientSession::start() {
    impl_->startAll();
}

void ClientSession::stop() {
    // The exchange lets only one caller through, so a second stop, the destructor after a stop, or
    // a stop without a start returns at once.
    if (!impl_->running.exchange(false))
        return;
    // Must be posted before the loop is stopped. The Stopped state makes onDatagram ignore
    // whatever still arrives.
    impl_->loop.post(guarded(impl_, [](Impl& me) {
        me.signal.close();
        me.setState(ClientState::Stopped);
    }));
    impl_->loop.stop();
}

void ClientSession::sendInput(const InputEvent& event) {
    impl_->loop.post(guarded(impl_, [event](Impl& me) {
        Packet p = packetOf(PacketType::Input);
        p.input = event;
        me.sendIfConnected(p);
    }));
}

void ClientSession::framePresented(uint64_t captureTime) {
    const uint64_t presented = impl_->clock.now();  // before the queueing delay of the post
    // The latency uses the time taken at the call, while the sample itself is stamped with the
    // time at which the loop records it.
    impl_->loop.post(guarded(impl_, [presented, captureTime](Impl& me) {
        me.stats.addFrame();
        me.stats.record(Series::EndToEnd, me.msSinceHost(presented, captureTime), me.clock.now());
    }));
}

void ClientSession::decodeFailed() {
    impl_->loop.post(guarded(
        impl_, [](Impl& me) { me.video.decoderFailed(me.clock.now(), me.rtt.smoothed()); }));
}

// Text is dropped when there is no connection at the moment the task runs.
void ClientSession::sendClipboardText(const std::string& text) {
    impl_->loop.post(guarded(impl_, [text](Impl& me) {
        if (me.state == ClientState::Connected && me.transfers)
            me.transfers->sendText(text);
    }));
}

// Unlike clipboard text, a file is handed to the transfers even while not connected; it is dropped
// only if they do not exist yet.
void ClientSession::sendFile(const std::string& path) {
    impl_->loop.post(guarded(impl_, [path](Impl& me) {
        if (me.transfers)
            me.transfers->sendFile(path);
    }));
}

// The descriptor is used after this call has returned, so the caller must not close it straight
// away.
void ClientSession::sendFd(int fd, const std::string& name, uint64_t size) {
    impl_->loop.post(guarded(impl_, [fd, name, size](Impl& me) {
        if (me.transfers)
            me.transfers->sendFd(fd, name, size);
    }));
}

void ClientSession::requestWindows() {
    impl_->loop.post(guarded(
        impl_, [](Impl& me) { me.sendIfConnected(packetOf(PacketType::WindowListRequest)); }));
}

// The packet is built here and copied into the task, so nothing of the caller's is referenced
// later. The connection is checked when the task runs, not now.
void ClientSession::selectWindow(uint32_t id) {
    Packet p = packetOf(PacketType::SelectWindow);
    p.windowId = id;
    impl_->loop.post(guarded(impl_, [p](Impl& me) { me.sendIfConnected(p); }));
}

void ClientSession::requestScreen(int width, int height) {
    Packet p = packetOf(PacketType::ScreenRequest);
    p.screenWidth = clampSide(width);
    p.screenHeight = clampSide(height);
    impl_->loop.post(guarded(impl_, [p](Impl& me) { me.sendIfConnected(p); }));
}

// The text is copied into the packet before the call returns, so the caller may discard its
// string.
void ClientSession::unlock(const std::string& text) {
    Packet p = packetOf(PacketType::Unlock);
    p.unlockText = text;
    impl_->loop.post(guarded(impl_, [p](Impl& me) { me.sendIfConnected(p); }));
}

void ClientSession::sendPower(PowerCommand command) {
    Packet p = packetOf(PacketType::Power);
    p.power = command;
    impl_->loop.post(guarded(impl_, [p](Impl& me) { me.sendIfConnected(p); }));
}

void ClientSession::selectDisplay(uint32_t index) {
    Packet p = packetOf(PacketType::SelectDisplay);
    p.displayIndex = index;
    impl_->loop.post(guarded(impl_, [p](Impl& me) { me.sendIfConnected(p); }));
}

// Frame counters are kept by video and the remaining figures by stats, so the text needs both.
std::string ClientSession::summary() const {
    return impl_->stats.summaryText(impl_->video.counters());
}

uint16_t ClientSession::localPort() const {
    return impl_->loop.localPort();
}

}  // namespace ov
