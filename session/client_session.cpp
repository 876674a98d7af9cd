#include "session/client_session.hpp"

#include <algorithm>
#include <chrono>

#include "crypto/host_id.hpp"
#include "crypto/random.hpp"
#include "net/endpoint_text.hpp"
#include "net/rendezvous.hpp"
#include "session/client_session_impl.hpp"
#include "session/host_session.hpp"
#include "signal/signaling_url.hpp"

namespace ov {

namespace {

constexpr uint16_t kMaxScreenSide = 65535;

Packet request(PacketType type) {
    Packet p;
    p.type = static_cast<uint8_t>(type);
    return p;
}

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
    if (!plan.signalingUrl.empty()) {
        if (!haveConnector) {
            plan.error = "This build cannot reach the signaling server; connect by IP.";
            return plan;
        }
        // Resolved here, on the caller's thread, so that the loop never waits for a name
        // lookup when the server says "ready".
        const ResolvedEndpoint stun = resolveEndpoint(stunServerName(), kStunDefaultPort);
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

ClientSession::Impl::Impl(Config config, Callbacks callbacks, SignalConnector connector,
                          Timing timing)
    : config(std::move(config)),
      callbacks(std::move(callbacks)),
      connector(std::move(connector)),
      timing(std::move(timing)),
      loop(0),
      video({[this](const NackEntry& n) {
                 Packet p;
                 p.type = static_cast<uint8_t>(PacketType::Nack);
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

uint64_t ClientSession::Impl::now() const {
    if (timing.clock)
        return static_cast<uint64_t>(timing.clock());
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

int64_t ClientSession::Impl::seconds(double count) const {
    return static_cast<int64_t>(count * static_cast<double>(timing.secondNs));
}

void ClientSession::Impl::log(const std::string& line) const {
    if (callbacks.onLog)
        callbacks.onLog(line);
}

void ClientSession::Impl::startAll() {
    running = true;
    loop.start(
        [weak = self](const unsigned char* data, unsigned long long size, const Endpoint& from) {
            if (auto me = weak.lock())
                me->onDatagram(data, static_cast<size_t>(size), from);
        });

    StartPlan plan = planStart(config, static_cast<bool>(connector));
    if (!plan.error.empty()) {
        loop.post(guarded([error = plan.error](Impl& me) { me.stopWithError(error); }));
        return;
    }
    loop.post(guarded([plan = std::move(plan)](Impl& me) {
        me.directTarget = plan.directTarget;
        me.hostId = plan.hostId;
        me.rendezvousResolved = plan.rendezvous.has_value();
        me.rendezvous = plan.rendezvous.value_or(Endpoint{});
        me.signalingUrl = plan.signalingUrl;
        me.stunResolved = plan.stunServer.has_value();
        me.stunServer = plan.stunServer.value_or(Endpoint{});
        me.beginAttempt();
    }));
    loop.every(kConnectionTickNs, guarded([](Impl& me) { me.connectionTick(); }));
    loop.every(kVideoServiceInterval, guarded([](Impl& me) { me.videoService(); }));
    loop.every(kStatsIntervalNs, guarded([](Impl& me) { me.statsTick(); }));
    loop.post(guarded([](Impl& me) { me.setUpTransfers(); }));
    loop.every(kTransferServiceInterval, guarded([](Impl& me) {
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
    if (!impl_->running.exchange(false))
        return;
    impl_->loop.post(impl_->guarded([](Impl& me) {
        me.closeSignal();
        me.setState(ClientState::Stopped);
    }));
    impl_->loop.stop();
}

void ClientSession::sendInput(const InputEvent& event) {
    impl_->loop.post(impl_->guarded([event](Impl& me) {
        Packet p = request(PacketType::Input);
        p.input = event;
        me.sendIfConnected(p);
    }));
}

void ClientSession::framePresented(uint64_t captureTime) {
    const uint64_t presented = impl_->now();  // before the queueing delay of the post
    impl_->loop.post(impl_->guarded([presented, captureTime](Impl& me) {
        me.stats.addFrame();
        me.stats.record(Series::EndToEnd, me.msSinceHost(presented, captureTime), me.now());
    }));
}

void ClientSession::decodeFailed() {
    impl_->loop.post(
        impl_->guarded([](Impl& me) { me.video.decoderFailed(me.now(), me.rtt.smoothed()); }));
}

void ClientSession::sendClipboardText(const std::string& text) {
    impl_->loop.post(impl_->guarded([text](Impl& me) {
        if (me.state == ClientState::Connected && me.transfers)
            me.transfers->sendText(text);
    }));
}

void ClientSession::sendFile(const std::string& path) {
    impl_->loop.post(impl_->guarded([path](Impl& me) {
        if (me.transfers)
            me.transfers->sendFile(path);
    }));
}

void ClientSession::sendFd(int fd, const std::string& name, uint64_t size) {
    impl_->loop.post(impl_->guarded([fd, name, size](Impl& me) {
        if (me.transfers)
            me.transfers->sendFd(fd, name, size);
    }));
}

void ClientSession::requestWindows() {
    impl_->loop.post(impl_->guarded(
        [](Impl& me) { me.sendIfConnected(request(PacketType::WindowListRequest)); }));
}

void ClientSession::selectWindow(uint32_t id) {
    Packet p = request(PacketType::SelectWindow);
    p.windowId = id;
    impl_->loop.post(impl_->guarded([p](Impl& me) { me.sendIfConnected(p); }));
}

void ClientSession::requestScreen(int width, int height) {
    Packet p = request(PacketType::ScreenRequest);
    p.screenWidth = clampSide(width);
    p.screenHeight = clampSide(height);
    impl_->loop.post(impl_->guarded([p](Impl& me) { me.sendIfConnected(p); }));
}

void ClientSession::unlock(const std::string& text) {
    Packet p = request(PacketType::Unlock);
    p.unlockText = text;
    impl_->loop.post(impl_->guarded([p](Impl& me) { me.sendIfConnected(p); }));
}

void ClientSession::sendPower(PowerCommand command) {
    Packet p = request(PacketType::Power);
    p.power = command;
    impl_->loop.post(impl_->guarded([p](Impl& me) { me.sendIfConnected(p); }));
}

void ClientSession::selectDisplay(uint32_t index) {
    Packet p = request(PacketType::SelectDisplay);
    p.displayIndex = index;
    impl_->loop.post(impl_->guarded([p](Impl& me) { me.sendIfConnected(p); }));
}

std::string ClientSession::summary() const {
    return impl_->stats.summaryText(impl_->video.counters());
}

uint16_t ClientSession::localPort() const {
    return impl_->loop.localPort();
}

}  // namespace ov
