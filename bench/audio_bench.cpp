// The sound path's cost per 10 ms of sound: each codec's encoder and decoder, and the
// viewer's jitter buffer (one frame in, one device pull out). The reference in the same run
// is a copy of the block, the least any stage does. Counter "realtime" is how many times
// faster than real time one core does the step.
#include <benchmark/benchmark.h>

#include <cstring>

#include "audio/audio_codec.hpp"
#include "audio/jitter_buffer.hpp"
#include "audio/tone.hpp"

namespace {

using namespace ov;

constexpr double kBlockSeconds = 0.01;

AudioBlock toneBlock(int64_t i) {
    AudioBlock b{std::vector<float>(kAudioBlockSamples), i * 10'000'000};
    fillTone(b.samples, 1000, 0.5, i * kAudioBlockFrames);
    return b;
}

void setRealtime(benchmark::State& state, double secondsOfSound) {
    state.counters["realtime"] = benchmark::Counter(secondsOfSound, benchmark::Counter::kIsRate);
}

void BM_CopyBlock(benchmark::State& state) {
    const AudioBlock block = toneBlock(0);
    std::vector<float> out(kAudioBlockSamples);
    for (auto _ : state) {
        std::memcpy(out.data(), block.samples.data(), out.size() * sizeof(float));
        benchmark::DoNotOptimize(out.data());
    }
    setRealtime(state, double(state.iterations()) * kBlockSeconds);
}
BENCHMARK(BM_CopyBlock);

void BM_Encode(benchmark::State& state) {
    std::unique_ptr<AudioEncoder> encoder = createAudioEncoder(uint8_t(state.range(0)));
    std::vector<AudioBlock> blocks;
    for (int i = 0; i < 100; ++i)
        blocks.push_back(toneBlock(i));
    std::vector<EncodedAudio> out;
    size_t i = 0;
    for (auto _ : state) {
        out.clear();
        encoder->encode(blocks[i++ % blocks.size()], out);
        benchmark::DoNotOptimize(out.data());
    }
    setRealtime(state, double(state.iterations()) * kBlockSeconds);
}
BENCHMARK(BM_Encode)->Arg(kAudioCodecOpus)->Arg(kAudioCodecAac)->ArgName("codec");

void BM_Decode(benchmark::State& state) {
    std::unique_ptr<AudioEncoder> encoder = createAudioEncoder(uint8_t(state.range(0)));
    std::vector<EncodedAudio> frames;
    for (int i = 0; i < 200; ++i)
        encoder->encode(toneBlock(i), frames);
    std::unique_ptr<AudioDecoder> decoder = createAudioDecoder(encoder->format());
    std::vector<float> pcm;
    size_t i = 0;
    for (auto _ : state) {
        decoder->decode(frames[i++ % frames.size()].bytes, pcm);
        benchmark::DoNotOptimize(pcm.data());
    }
    setRealtime(state, double(state.iterations()) * encoder->format().frameSamples / 48000.0);
}
BENCHMARK(BM_Decode)->Arg(kAudioCodecOpus)->Arg(kAudioCodecAac)->ArgName("codec");

void BM_JitterBufferFrame(benchmark::State& state) {
    JitterBuffer buffer;
    const AudioBlock block = toneBlock(0);
    std::vector<float> out(kAudioBlockSamples);
    int64_t i = 0;
    for (auto _ : state) {
        const int64_t t = i * 10'000'000;
        buffer.push(i * kAudioBlockFrames, block.samples, t, t + 30'000'000, true);
        buffer.fill(out, t + 30'000'000, 20'000'000);
        benchmark::DoNotOptimize(out.data());
        ++i;
    }
    setRealtime(state, double(state.iterations()) * kBlockSeconds);
}
BENCHMARK(BM_JitterBufferFrame);

}  // namespace

BENCHMARK_MAIN();
