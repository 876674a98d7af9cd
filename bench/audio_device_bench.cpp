// The sound path's per-block work on the host and viewer: converting a device's mix format
// to stereo float and resampling to or from 48 kHz, per 10 ms of sound, with the plain copy
// of a 48 kHz device (the passthrough) as the reference in the same run. The counter
// "x_realtime" is how many seconds of sound one core handles per second (10 ms of sound per
// iteration): 100 means the work takes 1 % of a core.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "audio/device_format.hpp"
#include "audio/resampler.hpp"

namespace {

void setAudioCounters(benchmark::State& state) {
    state.counters["x_realtime"] =
        benchmark::Counter(double(state.iterations()) * 0.01, benchmark::Counter::kIsRate);
}

void BM_Resample(benchmark::State& state, int inRate, int outRate) {
    ov::Resampler r(inRate, outRate);
    std::vector<float> in(size_t(inRate / 100) * 2), out(size_t(outRate / 100 + 64) * 2);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = float(i % 97) / 97.0f - 0.5f;
    for (auto _ : state) {
        r.push(in);
        benchmark::DoNotOptimize(r.pull(out));
        benchmark::ClobberMemory();
    }
    setAudioCounters(state);
}
BENCHMARK_CAPTURE(BM_Resample, passthrough_48000, 48000, 48000);
BENCHMARK_CAPTURE(BM_Resample, capture_44100_to_48000, 44100, 48000);
BENCHMARK_CAPTURE(BM_Resample, capture_96000_to_48000, 96000, 48000);
BENCHMARK_CAPTURE(BM_Resample, render_48000_to_44100, 48000, 44100);

void BM_DeviceToStereo(benchmark::State& state, int channels, ov::SampleType type) {
    ov::DeviceFormat f;
    f.channels = channels;
    f.type = type;
    std::vector<uint8_t> device(480 * size_t(f.bytesPerFrame()), 0x11);
    std::vector<float> stereo(480 * 2);
    for (auto _ : state) {
        ov::deviceToStereo(f, device, stereo);
        benchmark::DoNotOptimize(stereo.data());
        benchmark::ClobberMemory();
    }
    setAudioCounters(state);
}
BENCHMARK_CAPTURE(BM_DeviceToStereo, stereo_float, 2, ov::SampleType::Float32);
BENCHMARK_CAPTURE(BM_DeviceToStereo, surround51_float, 6, ov::SampleType::Float32);
BENCHMARK_CAPTURE(BM_DeviceToStereo, stereo_int16, 2, ov::SampleType::Int16);

// The reference: what a 48 kHz stereo float device needs at the least, one copy.
void BM_CopyBlock(benchmark::State& state) {
    std::vector<float> a(480 * 2, 0.25f), b(480 * 2);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), a.size() * sizeof(float));
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    setAudioCounters(state);
}
BENCHMARK(BM_CopyBlock);

}  // namespace

BENCHMARK_MAIN();
