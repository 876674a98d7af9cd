// Video framing: cutting frames into fragments with parity, and putting them back together on
// the client, in order and with 5 % loss repaired from parity and resends.
#include <benchmark/benchmark.h>

#include <random>

#include "wire/frame_assembler.hpp"
#include "wire/video_frame.hpp"

namespace {

struct Fragment {
    ov::VideoHeader header;
    ov::Bytes payload;
};

ov::Bytes payloadOf(size_t size) {
    ov::Bytes b(size);
    std::mt19937 rng(7);
    for (uint8_t& x : b)
        x = uint8_t(rng());
    return b;
}

std::vector<Fragment> fragmentsOf(size_t size) {
    std::vector<Fragment> out;
    for (const ov::IndexedPacket& p : ov::fragmentFrame(0, 1, false, ov::kFecGroup, 1, 2, 3,
                                                        payloadOf(size), ov::kFragmentPayload)) {
        ov::Packet decoded = ov::decodePacket(p.bytes);
        out.push_back({decoded.video, std::move(decoded.payload)});
    }
    return out;
}

// An empty keyframe 0, so that frames 1, 2, ... are delivered as they complete.
void startDelivery(ov::FrameAssembler& fa) {
    ov::VideoHeader key;
    key.keyframe = true;
    fa.add(key, {}, 0);
}

void setCounters(benchmark::State& state, size_t fragments) {
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
    state.counters["fragments"] = double(fragments);
    state.counters["per_fragment"] =
        benchmark::Counter(double(fragments), benchmark::Counter::kIsIterationInvariantRate |
                                                  benchmark::Counter::kInvert);
}

void BM_FragmentFrame(benchmark::State& state) {
    const ov::Bytes payload = payloadOf(size_t(state.range(0)));
    size_t fragments = 0;
    uint32_t id = 0;
    for (auto _ : state) {
        auto packets = ov::fragmentFrame(id++, 1, false, ov::kFecGroup, 1, 2, 3, payload,
                                         ov::kFragmentPayload);
        fragments = packets.size();
        benchmark::DoNotOptimize(packets.data());
    }
    setCounters(state, fragments);
}
BENCHMARK(BM_FragmentFrame)->Arg(60'000)->Arg(250'000);

// A stream of frames, each complete in sending order, delivered as its last fragment lands.
void BM_AssembleInOrder(benchmark::State& state) {
    const auto fragments = fragmentsOf(size_t(state.range(0)));
    ov::FrameAssembler fa;
    startDelivery(fa);
    uint32_t id = 1;
    uint64_t now = 0;
    size_t delivered = 0;
    for (auto _ : state) {
        for (const Fragment& f : fragments) {
            ov::VideoHeader h = f.header;
            h.frameId = id;
            delivered += fa.add(h, f.payload, now).size();
        }
        ++id;
        now += 16'666'667;
    }
    if (delivered != size_t(state.iterations()))
        state.SkipWithError("frames went missing");
    setCounters(state, fragments.size());
}
BENCHMARK(BM_AssembleInOrder)->Arg(60'000)->Arg(250'000);

// 5 % of the fragments lost: parity rebuilds single losses, and what a group cannot rebuild
// comes again, as the host's answer to a NACK would, after the rest of the frame.
void BM_AssembleWithLoss(benchmark::State& state) {
    const auto fragments = fragmentsOf(size_t(state.range(0)));
    const size_t count = fragments[0].header.fragmentCount;
    constexpr size_t kPatterns = 64;
    std::mt19937 rng(11);
    std::bernoulli_distribution lost(0.05);
    std::vector<std::vector<const Fragment*>> patterns(kPatterns);
    for (auto& order : patterns) {
        std::vector<bool> gone(fragments.size());
        std::vector<int> lossesInGroup(fragments.size(), 0);
        for (size_t i = 0; i < fragments.size(); ++i) {
            gone[i] = lost(rng);
            const size_t index = fragments[i].header.fragmentIndex;
            const size_t group = index < count ? index / ov::kFecGroup : index - count;
            lossesInGroup[group] += gone[i];
            if (!gone[i])
                order.push_back(&fragments[i]);
        }
        for (size_t i = 0; i < fragments.size(); ++i) {
            const size_t index = fragments[i].header.fragmentIndex;
            if (gone[i] && index < count && lossesInGroup[index / ov::kFecGroup] > 1)
                order.push_back(&fragments[i]);
        }
    }

    ov::FrameAssembler fa;
    startDelivery(fa);
    uint32_t id = 1;
    uint64_t now = 0;
    size_t delivered = 0;
    size_t added = 0;
    for (auto _ : state) {
        for (const Fragment* f : patterns[id % kPatterns]) {
            ov::VideoHeader h = f->header;
            h.frameId = id;
            delivered += fa.add(h, f->payload, now).size();
        }
        added += patterns[id % kPatterns].size();
        ++id;
        now += 16'666'667;
    }
    if (delivered != size_t(state.iterations()))
        state.SkipWithError("frames went missing");
    state.counters["repaired_per_frame"] = double(fa.repaired()) / double(state.iterations());
    setCounters(state, fragments.size());
    benchmark::DoNotOptimize(added);
}
BENCHMARK(BM_AssembleWithLoss)->Arg(60'000)->Arg(250'000);

}  // namespace

BENCHMARK_MAIN();
