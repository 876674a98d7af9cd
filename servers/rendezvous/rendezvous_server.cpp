#include "servers/rendezvous/rendezvous_server.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <utility>

#include "crypto/random.hpp"
#include "net/event_loop.hpp"
#include "net/source_limiter.hpp"
#include "servers/common/metrics_text.hpp"
#include "servers/rendezvous/stun_responder.hpp"

namespace ov {

RendezvousClock RendezvousClock::system() {
    return RendezvousClock{
        [] {
            return int64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count());
        },
        [] { return unixTimeMs(); }};
}

struct RendezvousServer::Impl {
    RendezvousServerConfig config;
    EventLoop loop;
    std::optional<EventLoop> stunLoop;
    RendezvousHub hub;                         // rendezvous loop thread only
    std::optional<SourceLimiter> stunSources;  // STUN loop thread only
    std::atomic<bool> stopped{false};

    explicit Impl(RendezvousServerConfig c)
        : config(std::move(c)),
          loop(config.listen),
          hub(
              config.limits,
              [this](const Endpoint& to, std::span<const uint8_t> bytes) { loop.send(to, bytes); },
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
        loop.every(kSweepIntervalNs,
                   [this] { hub.sweep(config.clock.steadyNs(), config.clock.unixMs()); });
        loop.start([this](std::span<const uint8_t> data, const Endpoint& from) {
            hub.handle(data, from, config.clock.steadyNs(), config.clock.unixMs());
        });
        if (stunLoop) {
            stunLoop->every(kSweepIntervalNs,
                            [this] { stunSources->sweep(config.clock.steadyNs()); });
            stunLoop->start([this](std::span<const uint8_t> data, const Endpoint& from) {
                answerStun(data.data(), data.size(), from);
            });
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
        loop.stop();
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
    return impl_->loop.localPort();
}

uint16_t RendezvousServer::stunPort() const {
    return impl_->stunLoop ? impl_->stunLoop->localPort() : 0;
}

RendezvousHub::Stats RendezvousServer::stats() const {
    if (impl_->stopped.load()) {
        return {};
    }
    auto promise = std::make_shared<std::promise<RendezvousHub::Stats>>();
    auto answer = promise->get_future();
    Impl* impl = impl_.get();
    impl->loop.post([impl, promise] { promise->set_value(impl->hub.stats()); });
    return answer.get();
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
