#include "tests/support/udp_fault_proxy.hpp"

#include <array>
#include <chrono>
#include <mutex>
#include <random>
#include <utility>

#include "net/event_loop.hpp"

namespace ov::test {

namespace {

constexpr uint32_t kLoopback = 0x7F000001;
constexpr double kPercent = 100.0;

int64_t steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

size_t slot(Direction d) {
    return static_cast<size_t>(d);
}

}  // namespace

struct UdpFaultProxy::Impl {
    Impl(Endpoint upstream, uint64_t seed, uint16_t listenPort)
        : upstream(upstream), clientSide(listenPort), random(seed) {}

    // What the forwarding of one datagram comes to, decided under the lock.
    struct Plan {
        bool drop = true;
        int copies = 1;
        int64_t delayNs = 0;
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
};

UdpFaultProxy::Impl::Plan UdpFaultProxy::Impl::plan(Direction d, const uint8_t* data, size_t size) {
    Plan p;
    std::lock_guard lock(mutex);
    ProxyCounters& c = counters[slot(d)];
    const Faults& f = faults[slot(d)];
    std::uniform_real_distribution<double> percent(0.0, kPercent);
    if (blocked || steadyNs() < cutUntil || percent(random) < f.dropPercent) {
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
    p.drop = false;
    p.delayNs = f.delayNs;
    if (f.jitterNs > 0) {
        p.delayNs += std::uniform_int_distribution<int64_t>(-f.jitterNs, f.jitterNs)(random);
    }
    if (percent(random) < f.reorderPercent) {
        p.delayNs += f.reorderDelayNs;
        ++c.reordered;
    }
    if (percent(random) < f.duplicatePercent) {
        p.copies = 2;
        ++c.duplicated;
    }
    c.forwarded += p.copies;
    return p;
}

void UdpFaultProxy::Impl::forward(Direction d, const uint8_t* data, size_t size) {
    Plan p = plan(d, data, size);
    if (p.drop)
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
    auto send = [&out, to = *to, copies = p.copies, bytes = std::move(p.bytes)] {
        for (int i = 0; i < copies; ++i)
            out.send(to, bytes);
    };
    if (p.delayNs <= 0)
        send();
    else
        out.after(p.delayNs, std::move(send));
}

UdpFaultProxy::UdpFaultProxy(Endpoint upstream, uint64_t seed, uint16_t listenPort)
    : impl_(std::make_shared<Impl>(upstream, seed, listenPort)) {
    Impl* const me = impl_.get();  // both loops stop in the destructor, before the Impl goes
    me->clientSide.start(
        [me](const unsigned char* data, unsigned long long size, const Endpoint& from) {
            {
                std::lock_guard lock(me->mutex);
                me->client = from;
            }
            me->forward(Direction::ToUpstream, data, static_cast<size_t>(size));
        });
    me->upstreamSideLoop.start(
        [me](const unsigned char* data, unsigned long long size, const Endpoint& from) {
            if (from == me->upstream)
                me->forward(Direction::ToClient, data, static_cast<size_t>(size));
        });
}

UdpFaultProxy::~UdpFaultProxy() {
    impl_->clientSide.stop();
    impl_->upstreamSideLoop.stop();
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

void UdpFaultProxy::cutFor(int64_t durationNs) {
    std::lock_guard lock(impl_->mutex);
    impl_->cutUntil = steadyNs() + durationNs;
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
    return impl_->counters[slot(direction)];
}

}  // namespace ov::test
