/*
 * Builds a host session, starts and stops it, and carries its owner's calls over to the loop
 * thread. Construction binds the socket and prepares identity and PIN; start() then creates the
 * transfer engine, installs the datagram handler and timers, and posts the step that picks how the
 * host is reached. Owner calls such as setPin or sendFile copy or move their arguments into a
 * guarded task, so session state is read and changed on the loop thread without locks. Whether
 * there is a client is therefore decided when the task runs, not when the call is made.
 */
#include "session/host_session.hpp"

#include <stdexcept>
#include <utility>

#include "crypto/pin.hpp"
#include "crypto/random.hpp"
#include "net/endpoint_text.hpp"
#include "net/rendezvous.hpp"
#include "session/host_session_impl.hpp"
#include "session/transfer_hookup.hpp"
#include "signal/signaling_url.hpp"

namespace ov {
namespace {

constexpr int64_t kTimeoutSweepIntervalNs = 1'000'000'000;
// A client probes each path every 40 ms while it chooses; a few behind one address fit.
constexpr BucketRate kProbeRate{100, 200};
constexpr size_t kMaxProbeSources = 4096;

// With no path nothing is read from disk and the problem text stays empty, so startAll has nothing
// to log.
LoadedIdentity makeIdentity(const std::string& keyPath) {
    return keyPath.empty() ? LoadedIdentity{generateIdentity(), {}} : loadIdentityFile(keyPath);
}

// The configured port, or any free one when it is taken.
std::unique_ptr<EventLoop> bindLoop(uint16_t port) {
    // Any runtime_error leads to the second try, not just a taken port. If port 0 fails too, the
    // exception leaves the session's constructor.
    try {
        return std::make_unique<EventLoop>(port);
    } catch (const std::runtime_error&) {
        return std::make_unique<EventLoop>(0);
    }
}

}  // namespace

// Members are initialised in the order the class declares them, not the order written here: config
// comes before what reads it, loadedIdentity before the reference into it, and loop before signal
// and transferOut, which dereference it. Keep that order when moving a member. The initialisers
// read config, since cfg has already been moved from.
HostSession::Impl::Impl(Config cfg, Callbacks cbs, SignalConnector conn, Timing tim)
    : config(std::move(cfg)),
      callbacks(std::move(cbs)),
      connector(std::move(conn)),
      clock(std::move(tim)),
      loadedIdentity(makeIdentity(config.identityKeyPath)),
      identity(loadedIdentity.identity),
      access(config.initialPin.empty() ? generatePin() : config.initialPin),
      loop(bindLoop(config.port)),
      punchBudget(PunchLimits{}, random64()),
      hellos(HelloLimits{}, random64()),
      probes(kProbeRate, kMaxProbeSources, random64()) {}

HostSession::Impl::~Impl() {
    // The socket's thread posts to the loop; it must end while the loop still exists.
    signal.drop();
    // Members are destroyed in reverse order of declaration, so transferOut would otherwise go
    // before the engine. Reset here, the engine ends while every member still exists.
    transfers.reset();
}

void HostSession::Impl::log(const std::string& line) const {
    // Calling an empty std::function throws, hence the test.
    if (callbacks.onLog)
        callbacks.onLog(line);
}

void HostSession::Impl::reportStatus(bool online, const std::string& detail) const {
    if (callbacks.onSignalingStatus)
        callbacks.onSignalingStatus(online, detail);
}

void HostSession::Impl::startAll() {
    if (!loadedIdentity.problem.empty())
        log(loadedIdentity.problem);
    // Made before the loop thread exists, so the first datagram already finds it. Its packets
    // go sealed to the admitted client only. The engine belongs to the Impl and runs on its
    // loop thread only, so it may hold `this`.
    transfers = std::make_unique<TransferEngine>(
        [this](const Packet& packet) {
            // Looked up anew for each packet, because the client may have changed or gone since
            // the engine was made; without one the packet is dropped.
            if (const PeerEntry* client = admittedClient())
                sendPacket(*client, packet);
        },
        transferCallbacks({callbacks.onClipboardText, callbacks.onIncomingFile,
                           callbacks.onFileReceived, callbacks.onTransferNotice},
                          false),
        [this] { return clock.now(); }, random64());
    // The ov:: is needed: inside the class, the member signalingUrl hides the function of that
    // name.
    signalingUrl = config.serverUrl.empty() ? std::string() : ov::signalingUrl(config.serverUrl);
    // The Impl owns the loop, so a shared pointer held by the handler would be a cycle that keeps
    // both alive for good.
    loop->start([weak = self](std::span<const uint8_t> datagram, const Endpoint& from) {
        if (auto me = weak.lock())
            me->onDatagram(datagram, from);
    });
    loop->post(guarded(self, [](Impl& me) { me.startStep(); }));
    // The double division keeps fractions of a second, and clock.seconds lets a test shorten the
    // wait. The transfer and rate timers below use real nanoseconds instead.
    loop->every(clock.seconds(double(kRegisterIntervalNs) / kNanosPerSecond),
                guarded(self, [](Impl& me) { me.registerNow(); }));
    loop->every(
        clock.seconds(double(kStunRefreshIntervalNs) / kNanosPerSecond),
        guarded(self, [](Impl& me) { me.stun.send(*me.loop, kHostStunRequestsPerRefresh); }));
    loop->every(clock.seconds(double(kTimeoutSweepIntervalNs) / kNanosPerSecond),
                guarded(self, [](Impl& me) { me.timeoutSweep(); }));
    // 20 ms apart, so about 50 times a second, and idle without a client.
    loop->every(kTransferServiceNs, guarded(self, [](Impl& me) {
                    if (me.currentClient)
                        me.transfers->service();
                }));
    loop->every(kRateTickNs, guarded(self, [](Impl& me) { me.congestionTick(); }));
}

// Three ways to be reached: no server setting means LAN only, a signaling URL means STUN plus the
// signaling server, and any other setting is taken as a rendezvous server.
void HostSession::Impl::startStep() {
    if (config.serverUrl.empty()) {
        reportStatus(false, "LAN only");
        return;
    }
    if (!signalingUrl.empty()) {
        startStun();
        if (connector)
            connectSignal();
        else
            reportStatus(false, "no signaling support in this build");
        return;
    }
    startRendezvous();
}

void HostSession::Impl::stopFromOwner() {
    // A stop before start returns without setting stopped, so a later start can still be stopped.
    // After that, only the first call gets past this line.
    if (!started || stopped.exchange(true))
        return;
    loop->post(guarded(self, [](Impl& me) {
        // Set before close(), so that whatever the closing sets off already sees the session as
        // stopping.
        me.stopping = true;
        me.signal.close();
    }));
    loop->stop();
    // The loop thread has ended (or this is it, in one of its callbacks).
    stopping = true;
}

HostSession::HostSession(Config config, Callbacks callbacks, SignalConnector connector)
    : HostSession(std::move(config), std::move(callbacks), std::move(connector), Timing{}) {}

HostSession::HostSession(Config config, Callbacks callbacks, SignalConnector connector,
                         Timing timing)
    : impl_(std::make_shared<Impl>(std::move(config), std::move(callbacks), std::move(connector),
                                   std::move(timing))) {
    // Not possible in Impl's constructor, where no shared pointer owns the object yet. startAll
    // hands self to the handler and every timer, so it must be set before start().
    impl_->self = impl_;
}

HostSession::~HostSession() {
    stop();
}

void HostSession::start() {
    // Set first, because a callback may call stop() as soon as the loop runs, and stop() does
    // nothing while started is false.
    impl_->started = true;
    impl_->startAll();
}

void HostSession::stop() {
    impl_->stopFromOwner();
}

void HostSession::setPin(const std::string& pin) {
    impl_->loop->post(guarded(impl_, [pin](Impl& me) { me.access.setPin(pin); }));
}

void HostSession::disconnect() {
    impl_->loop->post(guarded(impl_, [](Impl& me) { me.disconnectNow(); }));
}

void HostSession::sendFrame(uint32_t frameIndex, std::vector<IndexedPacket> packets) {
    // std::function needs a copyable task: the packets travel behind a shared pointer.
    auto shared = std::make_shared<std::vector<IndexedPacket>>(std::move(packets));
    // The lambda's captures are const, but the vector behind the pointer is not, so sendFrameNow
    // can take it by non-const reference.
    impl_->loop->post(
        guarded(impl_, [frameIndex, shared](Impl& me) { me.sendFrameNow(frameIndex, *shared); }));
}

void HostSession::sendClipboardText(const std::string& text) {
    impl_->loop->post(guarded(impl_, [text](Impl& me) {
        if (me.currentClient)
            me.transfers->sendText(text);
    }));
}

void HostSession::sendDisplayList(std::vector<DisplayInfo> displays, uint32_t current) {
    impl_->loop->post(guarded(impl_, [displays = std::move(displays), current](Impl& me) {
        // The entry is used within this task only; a later task must look it up again, as the peer
        // may be gone by then.
        const PeerEntry* client = me.admittedClient();
        if (client == nullptr)
            return;
        Packet list;
        list.type = uint8_t(PacketType::DisplayList);
        list.displayIndex = current;
        list.displays = displays;
        me.sendPacket(*client, list);
    }));
}

void HostSession::sendFile(const std::string& path) {
    impl_->loop->post(guarded(impl_, [path](Impl& me) {
        if (me.currentClient)
            me.transfers->sendFile(path);
    }));
}

const Identity& HostSession::identity() const {
    return impl_->identity;
}

const std::string& HostSession::identityProblem() const {
    return impl_->loadedIdentity.problem;
}

// Differs from config.port when bindLoop had to fall back to a free port.
uint16_t HostSession::localPort() const {
    return impl_->loop->localPort();
}

}  // namespace ov
