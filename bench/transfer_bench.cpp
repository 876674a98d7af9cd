// Throughput of the transfer engine: two engines joined by a lossless in-memory channel,
// a 64 MB file between real files in a temporary folder, and the largest clipboard text.
#include <benchmark/benchmark.h>

#include <deque>
#include <filesystem>
#include <string>
#include <utility>

#include "bench/random_file.hpp"
#include "transfer/transfer_engine.hpp"

namespace {

using ov::Packet;
using ov::TransferEngine;

constexpr size_t kFileBytes = 64 * 1000 * 1000;

// Both directions of a lossless channel; the engines are serviced every 20 ms of a clock
// that moves only when the channel is empty.
struct Channel {
    std::deque<std::pair<int, Packet>> queue;
    int64_t now = 0;
    TransferEngine* engines[2] = {nullptr, nullptr};

    TransferEngine::SendFunction sender(int from) {
        return [this, from](const Packet& p) { queue.emplace_back(1 - from, p); };
    }
    template <class Done>
    void run(Done done) {
        while (!done()) {
            while (!queue.empty()) {
                auto [to, packet] = std::move(queue.front());
                queue.pop_front();
                engines[to]->handlePacket(packet);
            }
            now += ov::kTransferServiceInterval;
            engines[0]->service();
            engines[1]->service();
        }
    }
};

std::filesystem::path benchFolder() {
    auto folder = std::filesystem::temp_directory_path() / "ov-transfer-bench";
    std::filesystem::create_directories(folder);
    return folder;
}

void BM_FileTransfer64MB(benchmark::State& state) {
    const auto folder = benchFolder();
    const std::string source = (folder / "source.bin").string();
    ov::bench::writeRandomFile(source, kFileBytes, 1);
    for (auto _ : state) {
        Channel channel;
        bool done = false;
        TransferEngine::Callbacks sender;
        sender.fileSent = [&](const std::string&) { done = true; };
        TransferEngine::Callbacks receiver;
        receiver.incomingFile = [&](const std::string& name, uint64_t) {
            return (folder / ("received-" + name)).string();
        };
        auto clock = [&channel] { return channel.now; };
        TransferEngine a(channel.sender(0), sender, clock, 1);
        TransferEngine b(channel.sender(1), receiver, clock, 2);
        channel.engines[0] = &a;
        channel.engines[1] = &b;
        a.sendFile(source);
        channel.run([&] { return done; });
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
    // Decimal megabytes per second of real time, as the figures are quoted.
    state.counters["MB"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kFileBytes / 1e6, benchmark::Counter::kIsRate);
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_FileTransfer64MB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ClipboardTransfer1MiB(benchmark::State& state) {
    std::string text(ov::kMaxClipboardBytes, 'x');
    uint64_t round = 0;
    for (auto _ : state) {
        text[0] = static_cast<char>('a' + round++ % 26);  // a new text each time
        Channel channel;
        bool done = false;
        TransferEngine::Callbacks receiver;
        receiver.clipboardReceived = [&](const std::string&) { done = true; };
        auto clock = [&channel] { return channel.now; };
        TransferEngine a(channel.sender(0), {}, clock, 1);
        TransferEngine b(channel.sender(1), receiver, clock, 2);
        channel.engines[0] = &a;
        channel.engines[1] = &b;
        a.sendText(text);
        channel.run([&] { return done; });
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ClipboardTransfer1MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
