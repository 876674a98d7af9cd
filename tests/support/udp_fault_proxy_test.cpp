#include "tests/support/udp_fault_proxy.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "net/event_loop.hpp"

namespace ov::test {
namespace {

constexpr auto kGenerous = std::chrono::seconds(10);
constexpr uint32_t kLoopback = 0x7F000001;

// One UDP endpoint of the test that keeps what it receives and can answer.
class Peer {
  public:
    Peer() : loop_(0) {
        loop_.start([this](std::span<const uint8_t> d, const Endpoint& from) {
            std::lock_guard lock(mutex_);
            received_.emplace_back(d.begin(), d.end());
            arrivals_.push_back(std::chrono::steady_clock::now());
            last_ = from;
            cv_.notify_all();
        });
    }
    ~Peer() { loop_.stop(); }

    Endpoint endpoint() const { return {kLoopback, loop_.localPort()}; }
    void send(const Endpoint& to, uint8_t value) const { loop_.send(to, &value, 1); }
    void sendSeries(const Endpoint& to, int count) const {
        for (int i = 0; i < count; ++i)
            send(to, static_cast<uint8_t>(i));
    }
    // `count` datagrams of `bytes` bytes each, the first byte numbering them.
    void sendSized(const Endpoint& to, int count, size_t bytes) const {
        std::vector<uint8_t> d(bytes);
        for (int i = 0; i < count; ++i) {
            d[0] = static_cast<uint8_t>(i);
            loop_.send(to, d);
        }
    }
    // Waits until `count` datagrams have come; false after the generous limit.
    bool waitFor(size_t count) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, kGenerous, [&] { return received_.size() >= count; });
    }
    std::vector<std::vector<uint8_t>> received() {
        std::lock_guard lock(mutex_);
        return received_;
    }
    std::vector<std::chrono::steady_clock::time_point> arrivals() {
        std::lock_guard lock(mutex_);
        return arrivals_;
    }
    Endpoint lastSender() {
        std::lock_guard lock(mutex_);
        return last_;
    }

  private:
    EventLoop loop_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::vector<uint8_t>> received_;
    std::vector<std::chrono::steady_clock::time_point> arrivals_;
    Endpoint last_;
};

std::vector<uint8_t> firstBytes(const std::vector<std::vector<uint8_t>>& datagrams) {
    std::vector<uint8_t> out;
    for (const auto& d : datagrams)
        out.push_back(d.empty() ? 0xFF : d[0]);
    return out;
}

// The upstream counters once every one of `sent` datagrams is forwarded or dropped (or after
// the generous limit).
ProxyCounters settledCounters(const UdpFaultProxy& proxy, uint64_t sent) {
    const auto limit = std::chrono::steady_clock::now() + kGenerous;
    while (true) {
        const ProxyCounters c = proxy.counters(Direction::ToUpstream);
        if (c.forwarded + c.dropped == sent || std::chrono::steady_clock::now() > limit)
            return c;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

TEST(UdpFaultProxy, ForwardsBothWaysInOrder) {
    Peer host, client;
    UdpFaultProxy proxy(host.endpoint());
    client.sendSeries(proxy.endpoint(), 20);
    ASSERT_TRUE(host.waitFor(20));
    EXPECT_EQ(host.lastSender(), proxy.upstreamSide());
    host.sendSeries(proxy.upstreamSide(), 5);
    ASSERT_TRUE(client.waitFor(5));
    EXPECT_EQ(client.lastSender(), proxy.endpoint());
    std::vector<uint8_t> expected(20);
    for (int i = 0; i < 20; ++i)
        expected[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(firstBytes(host.received()), expected);
    EXPECT_EQ(proxy.counters(Direction::ToUpstream).forwarded, 20u);
    EXPECT_EQ(proxy.counters(Direction::ToClient).forwarded, 5u);
}

TEST(UdpFaultProxy, DropsAboutTheAskedShareWithARepeatableSeed) {
    auto run = [] {
        Peer host, client;
        UdpFaultProxy proxy(host.endpoint(), 42);
        proxy.setFaults(Direction::ToUpstream, {.dropPercent = 30});
        client.sendSeries(proxy.endpoint(), 200);
        const ProxyCounters settled = settledCounters(proxy, 200);
        EXPECT_EQ(settled.forwarded + settled.dropped, 200u);
        EXPECT_TRUE(host.waitFor(settled.forwarded));
        return settled;
    };
    const ProxyCounters a = run();
    const ProxyCounters b = run();
    EXPECT_GT(a.dropped, 30u);
    EXPECT_LT(a.dropped, 90u);
    EXPECT_EQ(a.dropped, b.dropped);  // same seed, same choices
}

TEST(UdpFaultProxy, DuplicatesEveryDatagram) {
    Peer host, client;
    UdpFaultProxy proxy(host.endpoint());
    proxy.setFaults(Direction::ToUpstream, {.duplicatePercent = 100});
    client.sendSeries(proxy.endpoint(), 3);
    ASSERT_TRUE(host.waitFor(6));
    EXPECT_EQ(firstBytes(host.received()), (std::vector<uint8_t>{0, 0, 1, 1, 2, 2}));
}

TEST(UdpFaultProxy, HeldBackDatagramsArriveAfterLaterOnes) {
    Peer host, client;
    UdpFaultProxy proxy(host.endpoint());
    proxy.setFaults(Direction::ToUpstream, {.reorderPercent = 100, .reorderDelayNs = 200'000'000});
    client.send(proxy.endpoint(), 1);
    // Once the first is held back (200 ms), the second goes straight through.
    for (int i = 0; i < 5000 && proxy.counters(Direction::ToUpstream).reordered == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    proxy.setFaults(Direction::ToUpstream, {});
    client.send(proxy.endpoint(), 2);
    ASSERT_TRUE(host.waitFor(2));
    EXPECT_EQ(firstBytes(host.received()), (std::vector<uint8_t>{2, 1}));
}

TEST(UdpFaultProxy, DelayedDatagramsKeepTheirOrder) {
    Peer host, client;
    UdpFaultProxy proxy(host.endpoint());
    proxy.setFaults(Direction::ToClient, {.delayNs = 20'000'000});
    client.send(proxy.endpoint(), 0);  // tells the proxy where the client is
    ASSERT_TRUE(host.waitFor(1));
    host.sendSeries(proxy.upstreamSide(), 10);
    ASSERT_TRUE(client.waitFor(10));
    EXPECT_EQ(firstBytes(client.received()), (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(UdpFaultProxy, JitteredDatagramsAllArrive) {
    Peer host, client;
    UdpFaultProxy proxy(host.endpoint(), 7);
    proxy.setFaults(Direction::ToUpstream, {.delayNs = 30'000'000, .jitterNs = 20'000'000});
    client.sendSeries(proxy.endpoint(), 50);
    ASSERT_TRUE(host.waitFor(50));
    std::vector<uint8_t> got = firstBytes(host.received());
    // Whether some overtake others depends on the scheduler under load; only arrival is sure.
    std::sort(got.begin(), got.end());
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(got[i], i);
}

TEST(UdpFaultProxy, CutDropsBothWaysForAWhile) {
    Peer host, client;
    UdpFaultProxy proxy(host.endpoint());
    client.send(proxy.endpoint(), 0);
    ASSERT_TRUE(host.waitFor(1));
    proxy.cutFor(300'000'000);
    client.send(proxy.endpoint(), 1);
    host.send(proxy.upstreamSide(), 1);
    for (int i = 0; i < 1000 && (proxy.counters(Direction::ToUpstream).dropped == 0 ||
                                 proxy.counters(Direction::ToClient).dropped == 0);
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(proxy.counters(Direction::ToUpstream).dropped, 1u);
    EXPECT_EQ(proxy.counters(Direction::ToClient).dropped, 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    client.send(proxy.endpoint(), 2);
    ASSERT_TRUE(host.waitFor(2));
    EXPECT_EQ(firstBytes(host.received()), (std::vector<uint8_t>{0, 2}));
}

TEST(UdpFaultProxy, StrangersAtTheUpstreamSideAreNotLetThrough) {
    Peer host, client, stranger;
    UdpFaultProxy proxy(host.endpoint());
    client.send(proxy.endpoint(), 0);
    ASSERT_TRUE(host.waitFor(1));
    stranger.send(proxy.upstreamSide(), 9);
    host.send(proxy.upstreamSide(), 1);
    ASSERT_TRUE(client.waitFor(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(firstBytes(client.received()), (std::vector<uint8_t>{1}));
}

TEST(UdpFaultProxy, FilterRewritesAndDrops) {
    Peer host, client;
    UdpFaultProxy proxy(host.endpoint());
    proxy.setFilter(
        [](Direction, std::span<const uint8_t> d) -> std::optional<std::vector<uint8_t>> {
            if (d[0] == 1)
                return std::nullopt;
            return std::vector<uint8_t>{static_cast<uint8_t>(d[0] + 100)};
        });
    client.sendSeries(proxy.endpoint(), 3);
    ASSERT_TRUE(host.waitFor(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(firstBytes(host.received()), (std::vector<uint8_t>{100, 102}));
    EXPECT_EQ(proxy.counters(Direction::ToUpstream).dropped, 1u);
}

TEST(UdpFaultProxy, BottleneckPacesABurstAndDropsWhatOverflowsItsQueue) {
    Peer host, client;
    UdpFaultProxy proxy(host.endpoint());
    // 1000 bytes take 4 ms at 2 Mbit/s; the 20 ms queue holds 5 of them behind the one sent.
    proxy.setLink(Direction::ToUpstream, {.bitsPerSecond = 2'000'000, .queueNs = 20'000'000});
    const auto sent = std::chrono::steady_clock::now();
    client.sendSized(proxy.endpoint(), 40, 1000);
    const ProxyCounters settled = settledCounters(proxy, 40);
    ASSERT_EQ(settled.forwarded + settled.dropped, 40u);
    EXPECT_EQ(settled.dropped, settled.link.queueDropped);
    // However slowly the loop takes the burst in, much of it finds the queue full.
    EXPECT_GE(settled.forwarded, 6u);
    EXPECT_LE(settled.forwarded, 30u);
    ASSERT_TRUE(host.waitFor(settled.forwarded));
    // The first six always fit (one being sent, five waiting); later ones only where the
    // queue had drained meanwhile. What passes keeps its order.
    const std::vector<uint8_t> got = firstBytes(host.received());
    ASSERT_GE(got.size(), 6u);
    for (size_t i = 0; i < got.size(); ++i) {
        if (i < 6)
            EXPECT_EQ(got[i], i);
        else
            EXPECT_GT(got[i], got[i - 1]) << i;
    }
    // The link sends late at worst, never early: the last can only leave once all before it
    // have had their 4 ms.
    EXPECT_GE(host.arrivals().back() - sent, std::chrono::milliseconds(4) * int(settled.forwarded));
    EXPECT_GE(settled.link.maxQueueDelayNs, 8'000'000);
    EXPECT_LE(settled.link.maxQueueDelayNs, 24'000'000);
}

}  // namespace
}  // namespace ov::test
