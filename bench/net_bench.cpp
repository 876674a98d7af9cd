// The event loop's datagram path on loopback: 1,200-byte datagrams from one sender thread to
// one loop, against plain sendto/recvfrom threads measured in the same run.
//
// Each iteration sends a burst and is timed from the first send to the last datagram
// received, so a receiver that falls behind shows up in the rate (and drops in "lost").
// The drain case measures the receive batches alone: a burst queued while the loop was busy.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <thread>
#include <vector>

#include "base/steady_clock.hpp"
#include "net/event_loop.hpp"
#include "net/udp_socket.hpp"

namespace {

constexpr size_t kDatagramSize = 1200;
constexpr int kBurst = 20000;
constexpr uint32_t kLoopback = 0x7F000001;
constexpr auto kSettle = std::chrono::milliseconds(100);  // quiet time that ends a burst

// What a receiver has counted, and when it counted the last one.
struct Tally {
    std::atomic<uint64_t> received{0};
    std::atomic<int64_t> lastNs{0};
    void count() {
        received.fetch_add(1, std::memory_order_relaxed);
        lastNs.store(ov::steadyNowNs(), std::memory_order_relaxed);
    }
    // Waits until target datagrams have arrived or nothing more arrives for kSettle.
    void settle(uint64_t target) {
        uint64_t seen = received.load();
        auto quietSince = std::chrono::steady_clock::now();
        while (seen < target && std::chrono::steady_clock::now() - quietSince < kSettle) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            uint64_t now = received.load();
            if (now != seen) {
                seen = now;
                quietSince = std::chrono::steady_clock::now();
            }
        }
    }
};

int64_t cpuNs(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void reportRate(benchmark::State& state, const Tally& tally, uint64_t sent) {
    const double received = double(tally.received.load());
    state.SetItemsProcessed(int64_t(received));
    state.counters["datagrams/s"] = benchmark::Counter(received, benchmark::Counter::kIsRate);
    state.counters["lost"] = sent > 0 ? 1.0 - received / double(sent) : 0.0;
}

// An event loop that counts what it receives, and a socket that sends to it.
struct CountingLoop {
    Tally tally;
    ov::EventLoop loop{0};
    ov::UdpSocket sender;
    ov::Endpoint to{kLoopback, loop.localPort()};
    CountingLoop() {
        loop.start([this](std::span<const uint8_t>, const ov::Endpoint&) { tally.count(); });
        sender.open(0);
    }
};

// Runs the bursts with `send` and reports the rate at which `tally` received them, and the
// receiving thread's CPU time per datagram (receiverCpu reads that thread's CPU clock).
template <class Send, class ReceiverCpu>
void runBursts(benchmark::State& state, Tally& tally, Send send, ReceiverCpu receiverCpu) {
    const std::vector<uint8_t> payload(kDatagramSize, 0xA5);
    uint64_t sent = 0;
    int64_t receiverCpuNs = 0;
    for (auto _ : state) {
        const uint64_t before = tally.received.load();
        const int64_t cpuBefore = receiverCpu();
        const int64_t start = ov::steadyNowNs();
        for (int i = 0; i < kBurst; ++i) {
            sent += send(payload) ? 1 : 0;
        }
        tally.settle(before + kBurst);
        const int64_t end = std::max(tally.lastNs.load(), start + 1);
        state.SetIterationTime(double(end - start) * 1e-9);
        receiverCpuNs += receiverCpu() - cpuBefore;
    }
    reportRate(state, tally, sent);
    const double received = double(tally.received.load());
    state.counters["rx_cpu_ns/dgram"] = received > 0 ? double(receiverCpuNs) / received : 0.0;
}

void BM_EventLoopReceive(benchmark::State& state) {
    CountingLoop c;
    auto loopCpu = [&] {
        std::promise<int64_t> reading;
        c.loop.post([&] { reading.set_value(cpuNs(CLOCK_THREAD_CPUTIME_ID)); });
        return reading.get_future().get();
    };
    runBursts(
        state, c.tally, [&](const std::vector<uint8_t>& p) { return c.sender.sendTo(c.to, p); },
        loopCpu);
}

// A burst that queued up while the loop thread was busy: how fast the loop drains it.
void BM_EventLoopDrainQueued(benchmark::State& state) {
    constexpr int kQueued = 1500;  // about 3.4 MB of socket buffer on loopback
    CountingLoop c;
    const std::vector<uint8_t> payload(kDatagramSize, 0xA5);
    uint64_t sent = 0;
    for (auto _ : state) {
        std::promise<void> release, busy;
        c.loop.post([&] {
            busy.set_value();
            release.get_future().wait();
        });
        busy.get_future().wait();
        const uint64_t before = c.tally.received.load();
        for (int i = 0; i < kQueued; ++i) {
            sent += c.sender.sendTo(c.to, payload) ? 1 : 0;
        }
        const int64_t start = ov::steadyNowNs();
        release.set_value();
        c.tally.settle(before + kQueued);
        state.SetIterationTime(double(std::max(c.tally.lastNs.load(), start + 1) - start) * 1e-9);
    }
    reportRate(state, c.tally, sent);
}

// The reference method: a blocking recvfrom thread and a sendto thread, nothing else.
void BM_PlainSocketsReceive(benchmark::State& state) {
    Tally tally;
    int rx = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    int tx = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    int buffer = ov::kSocketBufferBytes;
    setsockopt(rx, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    setsockopt(tx, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    timeval poll{0, 10'000};  // lets the receiver notice the end
    setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, &poll, sizeof poll);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(kLoopback);
    bind(rx, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(rx, reinterpret_cast<sockaddr*>(&addr), &len);

    std::atomic<bool> running{true};
    std::thread receiver([&] {
        std::vector<uint8_t> buf(ov::kReceiveBufferSize);
        while (running.load(std::memory_order_relaxed)) {
            sockaddr_in from{};
            socklen_t fromLen = sizeof from;
            if (recvfrom(rx, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from),
                         &fromLen) >= 0) {
                tally.count();
            }
        }
    });
    clockid_t receiverClock;
    pthread_getcpuclockid(receiver.native_handle(), &receiverClock);
    runBursts(
        state, tally,
        [&](const std::vector<uint8_t>& p) {
            return sendto(tx, p.data(), p.size(), 0, reinterpret_cast<const sockaddr*>(&addr),
                          sizeof addr) >= 0;
        },
        [&] { return cpuNs(receiverClock); });
    running = false;
    receiver.join();
    close(rx);
    close(tx);
}

BENCHMARK(BM_EventLoopReceive)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EventLoopDrainQueued)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainSocketsReceive)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
