#include "servers/rendezvous/rendezvous_server.hpp"

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "base/steady_clock.hpp"
#include "crypto/random.hpp"
#include "net/event_loop.hpp"
#include "net/source_limiter.hpp"
#include "net/udp_socket.hpp"
#include "servers/common/metrics_text.hpp"
#include "servers/rendezvous/datagram_outbox.hpp"
#include "servers/rendezvous/stun_responder.hpp"

namespace ov {

namespace {

constexpr int kFreePortAttempts = 8;  // a port found free may be taken before the group binds

// Opens `count` sockets on `local`'s port; with more than one they share it. For port 0 a
// free port is found first with an exclusive socket: the system's own choice for a shared
// bind may be a port that another shared group of this user already holds.
std::vector<std::unique_ptr<UdpSocket>> openWorkerSockets(const Endpoint& local, unsigned count) {
    std::vector<std::unique_ptr<UdpSocket>> sockets;
    if (count <= 1) {
        sockets.push_back(std::make_unique<UdpSocket>());
        sockets.back()->open(local);
        sockets.back()->coalesceReceives();  // every worker splits its slots
        return sockets;
    }
    for (int attempt = 1;; ++attempt) {
        Endpoint at = local;
        if (at.port == 0) {
            UdpSocket probe;
            at.port = probe.open(local);
        }
        try {
            sockets.clear();
            for (unsigned i = 0; i < count; ++i) {
                sockets.push_back(std::make_unique<UdpSocket>());
                sockets.back()->open(at, PortSharing::shared);
                sockets.back()->coalesceReceives();
            }
            return sockets;
        } catch (const std::runtime_error&) {
            if (local.port != 0 || attempt == kFreePortAttempts) {
                throw;
            }
        }
    }
}

}  // namespace

RendezvousClock RendezvousClock::system() {
    return RendezvousClock{[] { return steadyNowNs(); }, [] { return unixTimeMs(); }};
}

struct RendezvousServer::Impl {
    RendezvousServerConfig config;
    std::vector<std::unique_ptr<UdpSocket>> sockets;  // one per worker, all on one port
    std::optional<EventLoop> stunLoop;
    RendezvousHub hub;                         // every worker
    std::optional<SourceLimiter> stunSources;  // STUN loop thread only
    std::atomic<bool> running{true};
    std::atomic<bool> stopped{false};
    std::vector<std::thread> workers;

    explicit Impl(RendezvousServerConfig c)
        : config(std::move(c)),
          sockets(openWorkerSockets(config.listen, std::max(config.threads, 1u))),
          hub(
              config.limits,
              // Only the single-datagram handle() uses it; the workers hand their outboxes.
              [this](const Endpoint& to, std::span<const uint8_t> bytes) {
                  sockets.front()->sendTo(to, bytes);
              },
              [this](const std::string& line) {
                  if (config.log) {
                      config.log(line);
                  }
              },
              random64()) {
        if (config.stunPort) {
            stunLoop.emplace(Endpoint{config.listen.address, *config.stunPort});
            stunSources.emplace(config.limits.requests, config.limits.maxSources, random64());
        }
    }

    void start() {
        for (size_t i = 0; i < sockets.size(); ++i) {
            workers.emplace_back([this, i] { serve(*sockets[i], i == 0); });
        }
        if (stunLoop) {
            stunLoop->every(kSweepIntervalNs,
                            [this] { stunSources->sweep(config.clock.steadyNs()); });
            stunLoop->start([this](std::span<const uint8_t> data, const Endpoint& from) {
                answerStun(data.data(), data.size(), from);
            });
        }
    }

    // One worker: a batch in, each datagram through the hub, the answers out in one batch.
    // The first worker also sweeps the tables.
    void serve(const UdpSocket& socket, bool sweeps) {
        const size_t slotCount = UdpSocket::receiveBatchLimit();
        // Not value-initialised: untouched pages of the batch buffers cost no memory.
        std::unique_ptr<uint8_t[]> storage(new uint8_t[slotCount * kReceiveBufferSize]);
        std::vector<DatagramSlot> slots(slotCount);
        for (size_t i = 0; i < slotCount; ++i) {
            slots[i].data = storage.get() + i * kReceiveBufferSize;
        }
        DatagramOutbox outbox(storage.get(), storage.get() + slotCount * kReceiveBufferSize);
        const RendezvousHub::Send out = [&outbox](const Endpoint& to,
                                                  std::span<const uint8_t> bytes) {
            outbox.add(to, bytes);
        };
        // On the real clock, as the tables' timer always was; the sweep itself gets the
        // server's clock.
        const auto sweepInterval = std::chrono::nanoseconds(kSweepIntervalNs);
        auto nextSweep = std::chrono::steady_clock::now() + sweepInterval;
        while (running.load(std::memory_order_relaxed)) {
            if (socket.waitReadable(kWorkerWaitMs)) {
                // One clock reading per batch: its datagrams arrived within microseconds.
                const size_t got = socket.receive(slots);
                const int64_t now = config.clock.steadyNs();
                const uint64_t unixMs = config.clock.unixMs();
                for (size_t i = 0; i < got; ++i) {
                    // A coalesced receive (UDP GRO) is handled datagram by datagram.
                    forEachDatagram(slots[i], [&](std::span<const uint8_t> datagram) {
                        hub.handle(datagram, slots[i].from, now, unixMs, out);
                    });
                }
                outbox.flush(socket);
            }
            if (sweeps && std::chrono::steady_clock::now() >= nextSweep) {
                hub.sweep(config.clock.steadyNs(), config.clock.unixMs());
                nextSweep = std::chrono::steady_clock::now() + sweepInterval;  // no catching up
            }
        }
    }

    void answerStun(const uint8_t* data, size_t size, const Endpoint& from) {
        const auto answer = answerStunRequest(data, size, from);
        // The answer is larger than the request: limited, or the port is a reflector.
        if (answer && !stunSources->allow(from.address, config.clock.steadyNs())) {
            ++hub.counters().droppedStunRate;  // counters are atomic: any thread
        } else if (answer) {
            ++hub.counters().stunAnswers;
            stunLoop->send(from, *answer);
        }
    }

    void stop() {
        stopped.store(true);
        running.store(false);
        for (std::thread& t : workers) {
            if (t.joinable()) {
                t.join();
            }
        }
        if (stunLoop) {
            stunLoop->stop();
        }
    }
};

RendezvousServer::RendezvousServer(RendezvousServerConfig config)
    : impl_(std::make_unique<Impl>(std::move(config))) {
    impl_->start();
}

RendezvousServer::~RendezvousServer() {
    impl_->stop();
}

uint16_t RendezvousServer::port() const {
    return impl_->sockets.front()->port();
}

uint16_t RendezvousServer::stunPort() const {
    return impl_->stunLoop ? impl_->stunLoop->localPort() : 0;
}

RendezvousHub::Stats RendezvousServer::stats() const {
    if (impl_->stopped.load()) {
        return {};
    }
    return impl_->hub.stats();
}

std::string RendezvousServer::metricsText() const {
    MetricsText m;
    impl_->hub.counters().write(m);
    if (!impl_->stopped.load()) {
        const RendezvousHub::Stats s = stats();
        m.gauge("orvane_rendezvous_registrations", "Registrations held.", s.registrations);
        m.gauge("orvane_rendezvous_relay_pairs", "Relay pairs held.", s.relays);
        m.gauge("orvane_rendezvous_sources", "Source addresses whose rate is tracked.", s.sources);
    }
    return m.text();
}

void RendezvousServer::stop() {
    impl_->stop();
}

}  // namespace ov
