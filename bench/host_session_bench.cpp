// What a flood of handshake hellos costs the host's loop thread: distinct ephemeral keys from
// distinct sources, each answered with an X25519 and an Ed25519 signature within the peer
// table's cap (the hello limits opened), or as the hello limits take them (most dropped at
// once); and one hello repeated (its cached reply re-sent at a few a second). The work runs on
// the loop thread, so the rates are of real time.
#include <benchmark/benchmark.h>

#include <vector>

#include "crypto/handshake.hpp"
#include "session/host_session.hpp"
#include "session/host_session_access.hpp"
#include "wire/wire_message.hpp"

namespace {

using namespace ov;

constexpr size_t kBatch = 64;                 // hellos per loop task
constexpr size_t kPrepared = 4096;            // distinct hellos made ahead
constexpr uint32_t kSourceBase = 0x7F010000;  // 127.1.0.0: sources nothing listens on

HostSession::Config lanConfig() {
    HostSession::Config config;
    config.serverUrl.clear();
    config.port = 0;
    config.initialPin = "123456";
    return config;
}

std::vector<Bytes> distinctHellos() {
    std::vector<Bytes> hellos;
    for (size_t i = 0; i < kPrepared; ++i)
        hellos.push_back(encodeWireMessage(makeHandshakeHello(makeEphemeralKeyPair())));
    return hellos;
}

void BM_DistinctHellos(benchmark::State& state) {
    static const std::vector<Bytes> hellos = distinctHellos();
    HostSession host(lanConfig(), {}, {});
    host.start();
    if (state.range(0) == 0) {
        HostSessionAccess::onLoop(host, [](HostSession::Impl& impl) {
            HelloLimits unlimited;
            unlimited.perSource = unlimited.strangers = BucketRate{1e9, 1e9};
            impl.hellos = HelloGate(unlimited, 1);
        });
    }
    uint32_t source = 0;
    for (auto _ : state) {
        HostSessionAccess::onLoop(host, [&](HostSession::Impl& impl) {
            for (size_t i = 0; i < kBatch; ++i, ++source) {
                const Bytes& hello = hellos[source % kPrepared];
                impl.onDatagram(
                    hello, Endpoint{kSourceBase + source / 50000, uint16_t(1024 + source % 50000)});
            }
        });
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kBatch));
    state.counters["peers"] = double(HostSessionAccess::state(host).peers);
}
// Argument 0: every hello answered; 1: the host's hello limits.
BENCHMARK(BM_DistinctHellos)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_RepeatedHello(benchmark::State& state) {
    const Bytes hello = encodeWireMessage(makeHandshakeHello(makeEphemeralKeyPair()));
    const Endpoint from{kSourceBase, 2000};
    HostSession host(lanConfig(), {}, {});
    host.start();
    for (auto _ : state) {
        HostSessionAccess::onLoop(host, [&](HostSession::Impl& impl) {
            for (size_t i = 0; i < kBatch; ++i)
                impl.onDatagram(hello, from);
        });
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kBatch));
}
BENCHMARK(BM_RepeatedHello)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
