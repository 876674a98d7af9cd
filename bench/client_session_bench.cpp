// A real host session and a real client session over loopback carrying 60 fps of 60 KB frames
// with one 250 KB keyframe a second: CPU time per second of each session's loop thread, and
// the network latency (completion on the client minus send time on the host) at p50 and p95.
#include <benchmark/benchmark.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "base/steady_clock.hpp"
#include "session/client_session.hpp"
#include "session/host_session.hpp"
#include "wire/video_frame.hpp"

namespace {

using namespace std::chrono_literals;

constexpr size_t kDeltaBytes = 60'000;
constexpr size_t kKeyBytes = 250'000;
constexpr uint32_t kKeyEvery = 60;
constexpr auto kFrameInterval = std::chrono::nanoseconds(1'000'000'000 / 60);
constexpr auto kWarmUp = 2s;  // past the summary's 1.5 s after connecting
constexpr auto kMeasured = 5s;
constexpr const char* kPin = "135790";

double threadCpuSeconds(pthread_t thread) {
    clockid_t id;
    if (pthread_getcpuclockid(thread, &id) != 0)
        return 0;
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

ov::Bytes payloadOf(uint32_t id, bool key) {
    ov::EncodedFrame f;
    if (key)
        f.parameterSets = {ov::Bytes{0x67, 0x64, 0x00, 0x28}, ov::Bytes{0x68, 0xEE}};
    f.data.resize(key ? kKeyBytes : kDeltaBytes);
    uint64_t x = 0x9E3779B97F4A7C15ull ^ id;
    for (uint8_t& b : f.data) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b = uint8_t(x);
    }
    return ov::serializeFrame(f);
}

// Which loop thread is which, learned from a callback that runs on it.
struct LoopThreads {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<pthread_t> host, client;
    std::atomic<bool> admitted{false};
    std::atomic<bool> keyWanted{false};
    std::atomic<uint64_t> frames{0};
};

// The network figures of the summary's "network" line.
std::pair<double, double> networkP50P95(const std::string& summary) {
    std::smatch m;
    static const std::regex line(R"(network +avg +[-0-9.]+  p50 +([-0-9.]+)  p95 +([-0-9.]+))");
    if (!std::regex_search(summary, m, line))
        return {0, 0};
    return {std::stod(m[1]), std::stod(m[2])};
}

void BM_LoopbackSession60fps(benchmark::State& state) {
    for (auto _ : state) {
        LoopThreads threads;
        ov::HostSession::Config hc;
        hc.serverUrl = "";
        hc.initialPin = kPin;
        hc.port = 0;
        ov::HostSession::Callbacks hcb;
        hcb.onClientConnected = [&](uint8_t, const std::string&) {
            std::lock_guard lock(threads.mutex);
            threads.host = pthread_self();
            threads.admitted = true;
            threads.keyWanted = true;
            threads.cv.notify_all();
        };
        hcb.onKeyframeRequest = [&] { threads.keyWanted = true; };
        ov::HostSession host(hc, hcb, {});
        host.start();

        ov::ClientSession::Config cc;
        cc.target = "127.0.0.1:" + std::to_string(host.localPort());
        cc.pin = kPin;
        cc.serverUrl = "";
        cc.codecMask = 1;
        ov::ClientSession::Callbacks ccb;
        ccb.onConnected = [&](const std::string&) {
            std::lock_guard lock(threads.mutex);
            threads.client = pthread_self();
            threads.cv.notify_all();
        };
        ccb.onFrame = [&](const ov::EncodedFrame&, const ov::VideoHeader&) {
            ++threads.frames;
            return true;
        };
        ov::ClientSession client(cc, ccb, {});
        client.start();
        {
            std::unique_lock lock(threads.mutex);
            if (!threads.cv.wait_for(lock, 10s, [&] { return threads.host && threads.client; })) {
                state.SkipWithError("the sessions did not connect");
                return;
            }
        }

        std::atomic<bool> producing{true};
        std::thread producer([&] {
            auto next = std::chrono::steady_clock::now();
            for (uint32_t id = 0; producing; ++id) {
                const bool key = threads.keyWanted.exchange(false) || id % kKeyEvery == 0;
                const ov::Bytes payload = payloadOf(id, key);
                const auto t = static_cast<uint64_t>(ov::steadyNowNs());
                host.sendFrame(id, ov::fragmentFrame(id, 1, key, ov::kFecGroup, t, t, t, payload,
                                                     ov::kFragmentPayload));
                next += kFrameInterval;
                std::this_thread::sleep_until(next);
            }
        });

        std::this_thread::sleep_for(kWarmUp);
        const double host0 = threadCpuSeconds(*threads.host);
        const double client0 = threadCpuSeconds(*threads.client);
        const uint64_t frames0 = threads.frames;
        const auto wall0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(kMeasured);
        const double host1 = threadCpuSeconds(*threads.host);
        const double client1 = threadCpuSeconds(*threads.client);
        const uint64_t frames1 = threads.frames;
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        producing = false;
        producer.join();
        client.stop();
        host.stop();

        const auto [p50, p95] = networkP50P95(client.summary());
        state.counters["host_cpu_ms_per_s"] = (host1 - host0) * 1000 / wall;
        state.counters["client_cpu_ms_per_s"] = (client1 - client0) * 1000 / wall;
        state.counters["net_p50_ms"] = p50;
        state.counters["net_p95_ms"] = p95;
        state.counters["fps"] = static_cast<double>(frames1 - frames0) / wall;
    }
}
BENCHMARK(BM_LoopbackSession60fps)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
