// How evenly the fault proxy's bottleneck releases a saturated stream: a burst of 1,200-byte
// datagrams through a 20 Mbit/s link (480 us each) on loopback, the gaps between arrivals
// against the link's 480 us. The proxy sends from its timer thread at each departure time;
// the reference in the same run sends the same departures with the event loop's one-shot
// timers (EventLoop::after), whose millisecond wait bunches them.
//
// Counters per run: the median and 95th percentile of |gap - 480 us| and the share of gaps
// under half the nominal one (datagrams that left bunched), over kBurst datagrams.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "net/event_loop.hpp"
#include "tests/support/bottleneck_link.hpp"
#include "tests/support/departure_timer.hpp"
#include "tests/support/udp_fault_proxy.hpp"

namespace {

constexpr uint32_t kLoopback = 0x7F000001;
constexpr size_t kDatagram = 1200;
constexpr int kBurst = 400;
constexpr int64_t kRate = 20'000'000;
constexpr int64_t kGapNs = int64_t(kDatagram) * 8 * 1'000'000'000 / kRate;  // 480 us
constexpr int64_t kQueueBytes = 1 << 20;                                    // holds the whole burst

// Arrival times of what a loop receives.
class Receiver {
  public:
    Receiver() : loop_(0) {
        loop_.start([this](std::span<const uint8_t>, const ov::Endpoint&) {
            const int64_t t = ov::test::DepartureTimer::nowNs();
            std::lock_guard lock(mutex_);
            arrivals_.push_back(t);
        });
    }
    ~Receiver() { loop_.stop(); }
    ov::Endpoint endpoint() const { return {kLoopback, loop_.localPort()}; }
    // The arrivals once count have come (or after two seconds).
    std::vector<int64_t> take(size_t count) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < limit) {
            {
                std::lock_guard lock(mutex_);
                if (arrivals_.size() >= count)
                    break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::lock_guard lock(mutex_);
        std::vector<int64_t> out;
        out.swap(arrivals_);
        return out;
    }

  private:
    ov::EventLoop loop_;
    std::mutex mutex_;
    std::vector<int64_t> arrivals_;
};

struct GapStats {
    std::vector<int64_t> deviations;  // |gap - kGapNs|
    size_t bunched = 0;

    void add(const std::vector<int64_t>& arrivals) {
        for (size_t i = 1; i < arrivals.size(); ++i) {
            const int64_t gap = arrivals[i] - arrivals[i - 1];
            deviations.push_back(gap > kGapNs ? gap - kGapNs : kGapNs - gap);
            bunched += gap < kGapNs / 2 ? 1 : 0;
        }
    }
    void report(benchmark::State& state) {
        std::sort(deviations.begin(), deviations.end());
        if (deviations.empty())
            return;
        state.counters["dev_p50_us"] = double(deviations[deviations.size() / 2]) / 1000;
        state.counters["dev_p95_us"] = double(deviations[deviations.size() * 95 / 100]) / 1000;
        state.counters["bunched_pct"] = 100.0 * double(bunched) / double(deviations.size());
    }
};

const std::vector<uint8_t> kPayload(kDatagram, 0x5A);

void BM_ProxyTimerThread(benchmark::State& state) {
    Receiver host;
    ov::EventLoop client(0);
    client.start([](std::span<const uint8_t>, const ov::Endpoint&) {});
    ov::test::UdpFaultProxy proxy(host.endpoint());
    proxy.setLink(ov::test::Direction::ToUpstream,
                  {.bitsPerSecond = kRate, .queueBytes = kQueueBytes});
    GapStats stats;
    for (auto _ : state) {
        for (int i = 0; i < kBurst; ++i)
            client.send(proxy.endpoint(), kPayload);
        stats.add(host.take(kBurst));
    }
    client.stop();
    stats.report(state);
}

// The same departures, each sent by a one-shot timer of an event loop.
void BM_EventLoopTimers(benchmark::State& state) {
    Receiver host;
    ov::EventLoop sender(0);
    sender.start([](std::span<const uint8_t>, const ov::Endpoint&) {});
    GapStats stats;
    for (auto _ : state) {
        ov::test::BottleneckLink link({.bitsPerSecond = kRate, .queueBytes = kQueueBytes},
                                      ov::test::DepartureTimer::nowNs());
        const int64_t now = ov::test::DepartureTimer::nowNs();
        const ov::Endpoint to = host.endpoint();
        for (int i = 0; i < kBurst; ++i) {
            const int64_t depart = *link.admit(now, kDatagram);
            sender.after(depart - ov::test::DepartureTimer::nowNs(),
                         [&sender, to] { sender.send(to, kPayload); });
        }
        stats.add(host.take(kBurst));
    }
    sender.stop();
    stats.report(state);
}

BENCHMARK(BM_ProxyTimerThread)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EventLoopTimers)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
