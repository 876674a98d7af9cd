// Throughput of a 64 MB file through a real host session and a real client session on
// loopback UDP, sealed like every other session packet, in both directions: from the offer
// to the receiver's completion callback. The received file is compared outside the timing.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "bench/random_file.hpp"
#include "session/client_session.hpp"
#include "session/host_session.hpp"

namespace {

namespace fs = std::filesystem;

constexpr size_t kFileBytes = 64 * 1000 * 1000;
constexpr double kMegabyte = 1e6;
constexpr auto kGenerousWait = std::chrono::seconds(120);
constexpr const char* kPin = "246813";

// Waits for the callbacks of the sessions' loop threads.
class Events {
  public:
    void connected() {
        set([this] { connected_ = true; });
    }
    void received(const std::string& path) {
        set([&] { received_ = path; });
    }
    void notice(const std::string& text) {
        set([&] { lastNotice_ = text; });
    }

    bool waitConnected() {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, kGenerousWait, [&] { return connected_; });
    }
    // The path of the next file received, or "" after the generous wait.
    std::string waitReceived() {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, kGenerousWait, [&] { return !received_.empty(); });
        std::string path;
        std::swap(path, received_);
        return path;
    }
    std::string lastNotice() {
        std::lock_guard lock(mutex_);
        return lastNotice_;
    }

  private:
    template <class F>
    void set(F f) {
        std::lock_guard lock(mutex_);
        f();
        cv_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    bool connected_ = false;
    std::string received_;
    std::string lastNotice_;
};

// A temporary folder with one 64 MB file of random bytes to send.
struct Folder {
    fs::path root = fs::temp_directory_path() / "ov-transfer-session-bench";
    std::string source = (root / "source.bin").string();

    Folder() {
        fs::remove_all(root);
        fs::create_directories(root / "host");
        fs::create_directories(root / "client");
        ov::bench::writeRandomFile(source, kFileBytes, 7);
    }
    ~Folder() { fs::remove_all(root); }
};

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Either session's transfer slots: offered files saved into inbox, results into events.
template <class Callbacks>
void receiveInto(Callbacks& c, const fs::path& inbox, Events& events) {
    c.onIncomingFile = [inbox](const std::string& name, uint64_t) {
        return (inbox / name).string();
    };
    c.onFileReceived = [&events](const std::string& path) { events.received(path); };
    c.onTransferNotice = [&events](const std::string& text) { events.notice(text); };
}

// A LAN host on a free loopback port and a client connected to it by address.
struct ConnectedPair {
    explicit ConnectedPair(const Folder& folder) {
        ov::HostSession::Config hostConfig;
        hostConfig.serverUrl = "";
        hostConfig.initialPin = kPin;
        hostConfig.port = 0;
        ov::HostSession::Callbacks h;
        receiveInto(h, folder.root / "host", atHost);
        host = std::make_unique<ov::HostSession>(hostConfig, h, ov::SignalConnector{});
        host->start();

        ov::ClientSession::Config clientConfig;
        clientConfig.target = "127.0.0.1:" + std::to_string(host->localPort());
        clientConfig.pin = kPin;
        clientConfig.serverUrl = "";
        clientConfig.codecMask = 1;
        ov::ClientSession::Callbacks c;
        c.onConnected = [this](const std::string&) { atClient.connected(); };
        receiveInto(c, folder.root / "client", atClient);
        client = std::make_unique<ov::ClientSession>(clientConfig, c, ov::SignalConnector{});
        client->start();
        if (!atClient.waitConnected())
            throw std::runtime_error("the client did not connect");
    }
    ~ConnectedPair() {
        client->stop();
        host->stop();
    }

    Events atHost, atClient;
    std::unique_ptr<ov::HostSession> host;
    std::unique_ptr<ov::ClientSession> client;
};

enum class Direction { ClientToHost, HostToClient };

void runTransfers(benchmark::State& state, Direction direction) {
    const Folder folder;
    const std::string expected = contents(folder.source);
    ConnectedPair pair(folder);
    Events& receiver = direction == Direction::ClientToHost ? pair.atHost : pair.atClient;
    for (auto _ : state) {
        if (direction == Direction::ClientToHost)
            pair.client->sendFile(folder.source);
        else
            pair.host->sendFile(folder.source);
        const std::string path = receiver.waitReceived();
        state.PauseTiming();
        if (path.empty()) {
            state.SkipWithError(
                ("no file arrived; last notice: " +
                 (direction == Direction::ClientToHost ? pair.atClient : pair.atHost).lastNotice())
                    .c_str());
            break;
        }
        const bool identical = contents(path) == expected;
        fs::remove(path);
        if (!identical) {
            state.SkipWithError("the received file differs from the one sent");
            break;
        }
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
    // Decimal megabytes per second of real time, as the figures are quoted.
    state.counters["MB"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kFileBytes / kMegabyte,
                           benchmark::Counter::kIsRate);
}

void BM_SessionFile64MBClientToHost(benchmark::State& state) {
    runTransfers(state, Direction::ClientToHost);
}
BENCHMARK(BM_SessionFile64MBClientToHost)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

void BM_SessionFile64MBHostToClient(benchmark::State& state) {
    runTransfers(state, Direction::HostToClient);
}
BENCHMARK(BM_SessionFile64MBHostToClient)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
