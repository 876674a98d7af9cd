#include "tests/support/udp_fault_proxy.hpp"

#include <array>
#include <memory>
#include <mutex>
#include <random>
#include <utility>

#include "net/event_loop.hpp"
#include "tests/support/departure_timer.hpp"

namespace ov::test {

namespace {

constexpr uint32_t kLoopback = 0x7F000001;
constexpr double kPercent = 100.0;

size_t slot(Direction d) {
    return static_cast<size_t>(d);
}

}  // namespace

struct UdpFaultProxy::Impl {
    Impl(Endpoint upstreamEndpoint, uint64_t seed, uint16_t listenPort)
        : upstream(upstreamEndpoint), clientSide(listenPort), random(seed) {}

    // What the forwarding of one datagram comes to, decided under the lock.
    struct Plan {
        std::vector<int64_t> sendAtNs;  // one time per copy; none: dropped
        std::vector<uint8_t> bytes;
    };

    Plan plan(Direction d, const uint8_t* data, size_t size);
    void forward(Direction d, const uint8_t* data, size_t size);

    const Endpoint upstream;
    EventLoop clientSide;
    EventLoop upstreamSideLoop{0};

    mutable std::mutex mutex;  // guards everything below
    std::optional<Endpoint> client;
    std::array<Faults, 2> faults{};
    std::array<ProxyCounters, 2> counters{};
    int64_t cutUntil = 0;
    bool blocked = false;
    Filter filter;
    std::mt19937_64 random;
    std::array<BottleneckLink, 2> links;
    // Declared last, so it stops before the loops whose sockets its tasks send from.
    DepartureTimer timer;
};

UdpFaultProxy::Impl::Plan UdpFaultProxy::Impl::plan(Direction d, const uint8_t* data, size_t size) {
    Plan p;
    const int64_t now = DepartureTimer::nowNs();
    std::lock_guard lock(mutex);
    ProxyCounters& c = counters[slot(d)];
    const Faults& f = faults[slot(d)];
    std::uniform_real_distribution<double> percent(0.0, kPercent);
    if (blocked || now < cutUntil || percent(random) < f.dropPercent) {
        ++c.dropped;
        return p;
    }
    p.bytes.assign(data, data + size);
    if (filter) {
        auto replaced = filter(d, p.bytes);
        if (!replaced) {
            ++c.dropped;
            return p;
        }
        p.bytes = std::move(*replaced);
    }
    int64_t delayNs = f.delayNs;
    if (f.jitterNs > 0)
        delayNs += std::uniform_int_distribution<int64_t>(-f.jitterNs, f.jitterNs)(random);
    if (percent(random) < f.reorderPercent) {
        delayNs += f.reorderDelayNs;
        ++c.reordered;
    }
    int copies = 1;
    if (percent(random) < f.duplicatePercent) {
        copies = 2;
        ++c.duplicated;
    }
    for (int i = 0; i < copies; ++i) {
        if (const auto departNs = links[slot(d)].admit(now, p.bytes.size())) {
            p.sendAtNs.push_back(*departNs + delayNs);
            ++c.forwarded;
        } else {
            ++c.dropped;
        }
    }
    return p;
}

void UdpFaultProxy::Impl::forward(Direction d, const uint8_t* data, size_t size) {
    Plan p = plan(d, data, size);
    if (p.sendAtNs.empty())
        return;
    std::optional<Endpoint> to;
    if (d == Direction::ToUpstream) {
        to = upstream;
    } else {
        std::lock_guard lock(mutex);
        to = client;
    }
    if (!to)
        return;
    // Each direction leaves from the socket its receiver expects it from.
    EventLoop& out = d == Direction::ToUpstream ? upstreamSideLoop : clientSide;
    const int64_t now = DepartureTimer::nowNs();
    auto bytes = std::make_shared<const std::vector<uint8_t>>(std::move(p.bytes));
    for (const int64_t at : p.sendAtNs) {
        if (at <= now)
            out.send(*to, *bytes);
        else
            timer.at(at, [&out, to = *to, bytes] { out.send(to, *bytes); });
    }
}

UdpFaultProxy::UdpFaultProxy(Endpoint upstream, uint64_t seed, uint16_t listenPort)
    : impl_(std::make_shared<Impl>(upstream, seed, listenPort)) {
    Impl* const me = impl_.get();  // both loops stop in the destructor, before the Impl goes
    me->clientSide.start([me](std::span<const uint8_t> data, const Endpoint& from) {
        {
            std::lock_guard lock(me->mutex);
            me->client = from;
        }
        me->forward(Direction::ToUpstream, data.data(), data.size());
    });
    me->upstreamSideLoop.start([me](std::span<const uint8_t> data, const Endpoint& from) {
        if (from == me->upstream)
            me->forward(Direction::ToClient, data.data(), data.size());
    });
}

UdpFaultProxy::~UdpFaultProxy() {
    impl_->clientSide.stop();
    impl_->upstreamSideLoop.stop();
    impl_->timer.stop();
}

Endpoint UdpFaultProxy::endpoint() const {
    return {kLoopback, impl_->clientSide.localPort()};
}

Endpoint UdpFaultProxy::upstreamSide() const {
    return {kLoopback, impl_->upstreamSideLoop.localPort()};
}

void UdpFaultProxy::setFaults(Direction direction, const Faults& faults) {
    std::lock_guard lock(impl_->mutex);
    impl_->faults[slot(direction)] = faults;
}

void UdpFaultProxy::setFaults(const Faults& both) {
    std::lock_guard lock(impl_->mutex);
    impl_->faults = {both, both};
}

void UdpFaultProxy::setLink(Direction direction, const LinkConfig& link) {
    const int64_t now = DepartureTimer::nowNs();
    std::lock_guard lock(impl_->mutex);
    impl_->links[slot(direction)].reconfigure(link, now);
}

void UdpFaultProxy::setLink(const LinkConfig& both) {
    setLink(Direction::ToUpstream, both);
    setLink(Direction::ToClient, both);
}

void UdpFaultProxy::cutFor(int64_t durationNs) {
    std::lock_guard lock(impl_->mutex);
    impl_->cutUntil = DepartureTimer::nowNs() + durationNs;
}

void UdpFaultProxy::setBlocked(bool blocked) {
    std::lock_guard lock(impl_->mutex);
    impl_->blocked = blocked;
}

void UdpFaultProxy::setFilter(Filter filter) {
    std::lock_guard lock(impl_->mutex);
    impl_->filter = std::move(filter);
}

ProxyCounters UdpFaultProxy::counters(Direction direction) const {
    std::lock_guard lock(impl_->mutex);
    ProxyCounters c = impl_->counters[slot(direction)];
    c.link = impl_->links[slot(direction)].counters();
    return c;
}

}  // namespace ov::test
