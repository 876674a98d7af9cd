// orvane-rendezvous relaying on loopback: 1,200-byte Relay datagrams from the client side of
// one relay pair, through the server's loop, to the host side, against the same datagrams
// sent straight to the host in the same run. A third case times the server logic alone; the
// last ones time signed Registers answered per second by the server with 1 and 4 worker
// threads (the signature check is what they spend their time on).
//
// Each iteration sends a burst and is timed from its first send to the last datagram the
// host received; what the server could not keep up with shows in "lost".

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "base/steady_clock.hpp"
#include "crypto/identity.hpp"
#include "net/rendezvous.hpp"
#include "net/udp_socket.hpp"
#include "servers/rendezvous/rendezvous_hub.hpp"
#include "servers/rendezvous/rendezvous_server.hpp"
#include "wire/wire_message.hpp"

namespace {

constexpr size_t kDatagramSize = 1200;  // the whole Relay datagram, header and token included
constexpr int kBurst = 20000;
constexpr uint32_t kLoopback = 0x7F000001;
constexpr uint64_t kToken = 0x1234;
constexpr auto kQuiet = std::chrono::milliseconds(100);  // no arrivals for this long ends a burst
constexpr int kSetupWaitMs = 5000;

ov::Identity benchIdentity() {
    ov::Key32 seed;
    seed.fill(7);
    return ov::identityFromSeed(seed);
}

// Waits for one datagram on a socket that no thread reads yet; its wire type, or -1.
int awaitType(const ov::UdpSocket& s) {
    std::vector<uint8_t> buffer(ov::kReceiveBufferSize);
    ov::DatagramSlot slot{buffer.data()};
    if (!s.waitReadable(kSetupWaitMs) || s.receive({&slot, 1}) != 1) {
        return -1;
    }
    return ov::peekWireType(slot.data, slot.size);
}

// The host side: a thread that receives in batches and notes the time of the last arrival.
class Receiver {
  public:
    explicit Receiver(const ov::UdpSocket& socket) : socket_(socket) {
        thread_ = std::thread([this] { run(); });
    }
    ~Receiver() {
        running_ = false;
        thread_.join();
    }
    uint64_t count() const { return count_.load(); }
    int64_t lastNs() const { return lastNs_.load(); }

    // Until `target` have arrived, or none has for kQuiet.
    void awaitBurst(uint64_t target) const {
        uint64_t seen = count();
        auto since = std::chrono::steady_clock::now();
        while (seen < target && std::chrono::steady_clock::now() - since < kQuiet) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            if (const uint64_t now = count(); now != seen) {
                seen = now;
                since = std::chrono::steady_clock::now();
            }
        }
    }

  private:
    void run() {
        const size_t slots = ov::UdpSocket::receiveBatchLimit();
        std::vector<uint8_t> storage(slots * ov::kReceiveBufferSize);
        std::vector<ov::DatagramSlot> batch(slots);
        for (size_t i = 0; i < slots; ++i) {
            batch[i].data = storage.data() + i * ov::kReceiveBufferSize;
        }
        while (running_.load(std::memory_order_relaxed)) {
            if (!socket_.waitReadable(10)) {
                continue;
            }
            if (const size_t n = socket_.receive(batch); n > 0) {
                size_t datagrams = 0;  // a coalesced receive holds several
                for (size_t i = 0; i < n; ++i)
                    datagrams += ov::forEachDatagram(batch[i], [](std::span<const uint8_t>) {});
                count_.fetch_add(datagrams, std::memory_order_relaxed);
                lastNs_.store(ov::steadyNowNs(), std::memory_order_relaxed);
            }
        }
    }

    const ov::UdpSocket& socket_;
    std::atomic<bool> running_{true};
    std::atomic<uint64_t> count_{0};
    std::atomic<int64_t> lastNs_{0};
    std::thread thread_;
};

// Sends bursts to `to` from `client` and reports the rate at which `receiver` got them.
void runBursts(benchmark::State& state, const ov::UdpSocket& client, const ov::Endpoint& to,
               std::span<const uint8_t> datagram, const Receiver& receiver) {
    uint64_t sent = 0;
    const uint64_t startCount = receiver.count();
    for (auto _ : state) {
        const uint64_t before = receiver.count();
        const int64_t start = ov::steadyNowNs();
        for (int i = 0; i < kBurst; ++i) {
            sent += client.sendTo(to, datagram) ? 1 : 0;
        }
        receiver.awaitBurst(before + kBurst);
        state.SetIterationTime(double(std::max(receiver.lastNs(), start + 1) - start) * 1e-9);
    }
    const double received = double(receiver.count() - startCount);
    state.SetItemsProcessed(int64_t(received));
    state.SetBytesProcessed(int64_t(received * double(datagram.size())));
    state.counters["datagrams/s"] = benchmark::Counter(received, benchmark::Counter::kIsRate);
    state.counters["lost"] = sent > 0 ? 1.0 - received / double(sent) : 0.0;
}

// The first relayed datagram makes the server check both sides; each echoes its check, as a
// host and a client do.
bool confirmSides(const ov::Endpoint& server, const ov::UdpSocket& host,
                  const ov::UdpSocket& client) {
    client.sendTo(server, ov::wrapRelay(kToken, {}));
    for (const ov::UdpSocket* side : {&host, &client}) {
        std::vector<uint8_t> buffer(ov::kReceiveBufferSize);
        ov::DatagramSlot slot{buffer.data()};
        if (!side->waitReadable(2000) || side->receive({&slot, 1}) != 1)
            return false;
        buffer.resize(slot.size);
        ov::WireMessage check =
            ov::decodeWireMessage(std::span(buffer).subspan(ov::kRelayHeaderSize));
        check.isReply = true;
        side->sendTo(server, ov::wrapRelay(kToken, ov::encodeWireMessage(check)));
    }
    return true;
}

ov::RendezvousLimits benchLimits() {
    ov::RendezvousLimits limits;
    limits.requests = ov::BucketRate{1e6, 1e6};
    // The relay's own figure, not its rate limits.
    limits.relayDatagrams = ov::BucketRate{1e9, 1e9};
    limits.relayBytes = ov::BucketRate{1e12, 1e12};
    return limits;
}

void relayThroughServer(benchmark::State& state, unsigned threads) {
    ov::RendezvousServerConfig config;
    config.listen = ov::Endpoint{kLoopback, 0};
    config.stunPort = std::nullopt;
    config.limits = benchLimits();
    config.threads = threads;
    ov::RendezvousServer server(config);
    const ov::Endpoint at{kLoopback, server.port()};

    ov::UdpSocket host, client;
    host.open(ov::Endpoint{kLoopback, 0});
    client.open(ov::Endpoint{kLoopback, 0});
    const ov::Identity id = benchIdentity();
    host.sendTo(at, ov::makeRegister(id, ov::unixTimeMs(), {}));
    ov::WireMessage connect;
    connect.type = uint8_t(ov::WireType::Connect);
    connect.hostId = id.id;
    connect.token = kToken;
    const bool ready = awaitType(host) == int(ov::WireType::PublicEndpoint) &&
                       client.sendTo(at, ov::encodeWireMessage(connect)) &&
                       awaitType(host) == int(ov::WireType::Introduce) &&
                       awaitType(client) == int(ov::WireType::Introduce);
    if (!ready) {
        state.SkipWithError("the server did not introduce the pair");
        return;
    }
    if (!confirmSides(at, host, client)) {
        state.SkipWithError("the server's relay checks did not come");
        return;
    }
    const ov::Bytes datagram =
        ov::wrapRelay(kToken, std::vector<uint8_t>(kDatagramSize - ov::kRelayHeaderSize, 0xA5));
    Receiver receiver(host);
    runBursts(state, client, at, datagram, receiver);
}

void BM_RelayThroughServer(benchmark::State& state) {
    relayThroughServer(state, 1);
}

// The reference: the same datagrams straight from the client socket to the host socket.
void BM_DirectReference(benchmark::State& state) {
    ov::UdpSocket host, client;
    host.open(ov::Endpoint{kLoopback, 0});
    client.open(ov::Endpoint{kLoopback, 0});
    const std::vector<uint8_t> datagram(kDatagramSize, 0xA5);
    Receiver receiver(host);
    runBursts(state, client, ov::Endpoint{kLoopback, host.port()}, datagram, receiver);
}

// The hub's share of a relayed datagram: token lookup, sender check and the hand-off.
void BM_HubForwardInProcess(benchmark::State& state) {
    uint64_t forwarded = 0;
    std::vector<std::pair<ov::Endpoint, ov::Bytes>> checks;
    ov::RendezvousHub hub(
        benchLimits(),
        [&](const ov::Endpoint& to, std::span<const uint8_t> d) {
            ++forwarded;
            if (checks.size() < 2)
                checks.emplace_back(to, ov::Bytes(d.begin(), d.end()));
        },
        [](const std::string&) {}, 1);
    const ov::Endpoint host{0x0A000001, 9000}, client{0x0A000002, 5000};
    const ov::Identity id = benchIdentity();
    const int64_t now = ov::steadyNowNs();
    const uint64_t unixMs = ov::unixTimeMs();
    hub.handle(ov::makeRegister(id, unixMs, {}), host, now, unixMs);
    ov::WireMessage connect;
    connect.type = uint8_t(ov::WireType::Connect);
    connect.hostId = id.id;
    connect.token = kToken;
    hub.handle(ov::encodeWireMessage(connect), client, now, unixMs);
    checks.clear();
    hub.handle(ov::wrapRelay(kToken, {}), client, now, unixMs);  // held back: both are checked
    for (const auto& [side, bytes] : checks) {
        ov::WireMessage check =
            ov::decodeWireMessage(std::span(bytes).subspan(ov::kRelayHeaderSize));
        check.isReply = true;
        hub.handle(ov::wrapRelay(kToken, ov::encodeWireMessage(check)), side, now, unixMs);
    }
    const ov::Bytes datagram =
        ov::wrapRelay(kToken, std::vector<uint8_t>(kDatagramSize - ov::kRelayHeaderSize, 0xA5));
    forwarded = 0;
    for (auto _ : state) {
        hub.handle(datagram, client, now, unixMs);
    }
    state.SetItemsProcessed(int64_t(forwarded));
}

// The relay with the server's worker threads as the argument: one pair lands on one worker
// whatever the count, so this shows what the sharing of the port costs a single stream.
void BM_RelayThroughServerWorkers(benchmark::State& state) {
    relayThroughServer(state, unsigned(state.range(0)));
}

constexpr int kRegisterSenders = 8;  // sockets of one address, so spread over the workers
constexpr int kHostsPerSender = 512;
constexpr size_t kRegistersInFlight = 32;  // per sender: a window, so none is lost to overrun
constexpr auto kRegisterWindow = std::chrono::milliseconds(300);
constexpr int kAnswerWaitMs = 20;  // nothing back for this long: the window starts again

// kRegisterSenders × kHostsPerSender distinct hosts, signed once; each sender refreshes its
// own hosts in turn, as hosts behind one NAT do every 5 s.
const std::vector<std::vector<ov::Bytes>>& signedRegisters() {
    static const auto registers = [] {
        std::vector<std::vector<ov::Bytes>> all(kRegisterSenders);
        const uint64_t unixMs = ov::unixTimeMs();
        for (int s = 0; s < kRegisterSenders; ++s) {
            for (int h = 0; h < kHostsPerSender; ++h) {
                ov::Key32 seed{};
                seed[0] = uint8_t(s);
                seed[1] = uint8_t(h);
                seed[2] = uint8_t(h >> 8);
                seed[3] = 0x5A;
                all[size_t(s)].push_back(ov::makeRegister(ov::identityFromSeed(seed), unixMs, {}));
            }
        }
        return all;
    }();
    return registers;
}

// One sender for the time of a window; returns the answers it received.
uint64_t refreshRegistrations(const ov::UdpSocket& socket, const ov::Endpoint& server,
                              const std::vector<ov::Bytes>& registers,
                              std::chrono::steady_clock::time_point until) {
    std::vector<uint8_t> storage(ov::UdpSocket::receiveBatchLimit() * ov::kReceiveBufferSize);
    std::vector<ov::DatagramSlot> slots(ov::UdpSocket::receiveBatchLimit());
    for (size_t i = 0; i < slots.size(); ++i) {
        slots[i].data = storage.data() + i * ov::kReceiveBufferSize;
    }
    uint64_t answered = 0;
    size_t inFlight = 0, next = 0;
    while (std::chrono::steady_clock::now() < until) {
        while (inFlight < kRegistersInFlight) {
            socket.sendTo(server, registers[next]);
            next = (next + 1) % registers.size();
            ++inFlight;
        }
        if (!socket.waitReadable(kAnswerWaitMs)) {
            inFlight = 0;  // lost on the way: send a fresh window
            continue;
        }
        const size_t slotsFilled = socket.receive(slots);
        size_t got = 0;  // a coalesced receive holds several answers
        for (size_t i = 0; i < slotsFilled; ++i)
            got += ov::forEachDatagram(slots[i], [](std::span<const uint8_t>) {});
        answered += got;
        inFlight -= std::min(inFlight, got);
    }
    // What is still on its way is not counted; the next window starts from an empty socket.
    while (socket.waitReadable(kAnswerWaitMs) && socket.receive(slots) > 0) {
    }
    return answered;
}

void BM_RegistrationsThroughServer(benchmark::State& state) {
    const auto& registers = signedRegisters();
    ov::RendezvousServerConfig config;
    config.listen = ov::Endpoint{kLoopback, 0};
    config.stunPort = std::nullopt;
    config.limits = benchLimits();
    config.limits.maxRegistrationsPerAddress = config.limits.maxRegistrations;
    config.threads = unsigned(state.range(0));
    ov::RendezvousServer server(config);
    const ov::Endpoint at{kLoopback, server.port()};
    std::vector<ov::UdpSocket> senders(kRegisterSenders);
    for (ov::UdpSocket& s : senders) {
        s.open(ov::Endpoint{kLoopback, 0});
    }
    uint64_t total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto until = start + kRegisterWindow;
        std::vector<uint64_t> answered(kRegisterSenders);
        std::vector<std::thread> threads;
        for (int i = 0; i < kRegisterSenders; ++i) {
            threads.emplace_back([&, i] {
                answered[size_t(i)] =
                    refreshRegistrations(senders[size_t(i)], at, registers[size_t(i)], until);
            });
        }
        for (std::thread& t : threads) {
            t.join();
        }
        for (uint64_t a : answered) {
            total += a;
        }
        state.SetIterationTime(std::chrono::duration<double>(kRegisterWindow).count());
    }
    state.SetItemsProcessed(int64_t(total));
    state.counters["registrations/s"] =
        benchmark::Counter(double(total), benchmark::Counter::kIsRate);
    // Hosts that refresh every 5 s which that rate holds.
    state.counters["hosts@5s"] =
        benchmark::Counter(double(total) * 5.0, benchmark::Counter::kIsRate);
}

// The hub alone, shared by the benchmark's threads as by the server's workers: each thread
// refreshes its own hosts from its own endpoint. Shows how far the one table lock lets the
// signature checks run side by side, without sockets and senders in the way.
void BM_HubRegistersInProcess(benchmark::State& state) {
    static std::unique_ptr<ov::RendezvousHub> shared;
    const auto& registers = signedRegisters();
    const uint64_t unixMs = ov::unixTimeMs();
    if (state.thread_index() == 0) {
        ov::RendezvousLimits limits = benchLimits();
        limits.maxRegistrationsPerAddress = limits.maxRegistrations;
        shared = std::make_unique<ov::RendezvousHub>(
            limits, [](const ov::Endpoint&, std::span<const uint8_t>) {}, [](const std::string&) {},
            1);
    }
    const auto& mine = registers[size_t(state.thread_index()) % registers.size()];
    const ov::Endpoint from{0x0A000001, uint16_t(5000 + state.thread_index())};
    size_t next = 0;
    for (auto _ : state) {  // starts and ends with all threads together
        shared->handle(mine[next], from, ov::steadyNowNs(), unixMs);
        next = (next + 1) % mine.size();
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    if (state.thread_index() == 0) {
        state.counters["registrations/s"] = benchmark::Counter(
            double(shared->counters().registrations.load()), benchmark::Counter::kIsRate);
        shared.reset();
    }
}

BENCHMARK(BM_RelayThroughServer)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectReference)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HubForwardInProcess);
BENCHMARK(BM_RelayThroughServerWorkers)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HubRegistersInProcess)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_RegistrationsThroughServer)
    ->Arg(1)
    ->Arg(4)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
