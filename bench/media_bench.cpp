// The media hot paths per 1080p frame: BGRA -> NV12 (unscaled, and down from 2560 x 1440) and
// NV12 -> BGRA for each kernel, against libyuv's ARGBToNV12 / NV12ToARGB in the same run
// (libyuv uses BT.601 coefficients, so it is a speed reference only); then x264 encoding and
// libavcodec decoding of the test pattern at 15 Mbit/s; the halving of a 1080p NV12 picture
// for narrow links, against libyuv's NV12Scale with its box filter. The Pair benchmarks time
// each AVX2 conversion and its libyuv counterpart in turns inside one loop, for a ratio that
// the rest of the machine sways less.

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <vector>

#include "media/bgra_to_nv12.hpp"
#include "media/linux/av_decoder.hpp"
#include "media/linux/x264_encoder.hpp"
#include "media/nv12_half_scale.hpp"
#include "media/nv12_to_bgra.hpp"
#include "media/test_pattern.hpp"

#ifdef OV_HAVE_YUV
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/scale.h>
#include <libyuv/scale_argb.h>
#endif

namespace {

using ov::color::Kernel;

constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;
constexpr int kPatternFrames = 120;

ov::Bytes randomBytes(size_t n) {
    std::mt19937 rng(1);
    ov::Bytes b(n);
    for (uint8_t& v : b)
        v = uint8_t(rng());
    return b;
}

void setFrameCounters(benchmark::State& state, int32_t sourceW, int32_t sourceH) {
    state.SetItemsProcessed(state.iterations());  // frames
    state.SetBytesProcessed(int64_t(state.iterations()) * sourceW * sourceH * 4);
}

void skipUnsupported(benchmark::State& state, Kernel k) {
    if (!ov::color::supported(k))
        state.SkipWithError("kernel not supported by this CPU");
}

void BM_BgraToNv12(benchmark::State& state, Kernel kernel, int32_t sourceW, int32_t sourceH) {
    skipUnsupported(state, kernel);
    const ov::Bytes src = randomBytes(size_t(sourceW) * sourceH * 4);
    ov::BgraToNv12 converter(kernel);
    ov::RawFrame frame;
    for (auto _ : state) {
        converter.convert({src.data(), sourceW, sourceH, size_t(sourceW) * 4}, kWidth, kHeight,
                          frame);
        benchmark::DoNotOptimize(frame.data.data());
        benchmark::ClobberMemory();
    }
    setFrameCounters(state, sourceW, sourceH);
}

void BM_Nv12ToBgra(benchmark::State& state, Kernel kernel) {
    skipUnsupported(state, kernel);
    const ov::Bytes nv12 = randomBytes(size_t(kWidth) * kHeight * 3 / 2);
    ov::Picture picture;
    for (auto _ : state) {
        ov::nv12ToBgra(
            {nv12.data(), kWidth, nv12.data() + size_t(kWidth) * kHeight, kWidth, kWidth, kHeight},
            picture, kernel);
        benchmark::DoNotOptimize(picture.pixels.data());
        benchmark::ClobberMemory();
    }
    setFrameCounters(state, kWidth, kHeight);
}

BENCHMARK_CAPTURE(BM_BgraToNv12, scalar_1080p, Kernel::Scalar, kWidth, kHeight)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_BgraToNv12, sse2_1080p, Kernel::Sse2, kWidth, kHeight)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_BgraToNv12, avx2_1080p, Kernel::Avx2, kWidth, kHeight)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_BgraToNv12, scalar_from_1440p, Kernel::Scalar, 2560, 1440)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_BgraToNv12, sse2_from_1440p, Kernel::Sse2, 2560, 1440)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_BgraToNv12, avx2_from_1440p, Kernel::Avx2, 2560, 1440)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Nv12ToBgra, scalar_1080p, Kernel::Scalar)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Nv12ToBgra, sse2_1080p, Kernel::Sse2)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Nv12ToBgra, avx2_1080p, Kernel::Avx2)->Unit(benchmark::kMicrosecond);

void BM_HalveNv12(benchmark::State& state) {
    ov::RawFrame in;
    in.resize(kWidth, kHeight);
    in.data = randomBytes(in.data.size());
    ov::RawFrame out;
    for (auto _ : state) {
        ov::halveNv12(in, out);
        benchmark::DoNotOptimize(out.data.data());
        benchmark::ClobberMemory();
    }
    setFrameCounters(state, kWidth, kHeight);
}
BENCHMARK(BM_HalveNv12)->Unit(benchmark::kMicrosecond);

#ifdef OV_HAVE_YUV

void BM_LibyuvArgbToNv12(benchmark::State& state) {
    const ov::Bytes src = randomBytes(size_t(kWidth) * kHeight * 4);
    ov::Bytes out(size_t(kWidth) * kHeight * 3 / 2);
    for (auto _ : state) {
        libyuv::ARGBToNV12(src.data(), kWidth * 4, out.data(), kWidth,
                           out.data() + kWidth * kHeight, kWidth, kWidth, kHeight);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    setFrameCounters(state, kWidth, kHeight);
}

// The scaled reference: a nearest-neighbour ARGB scale into a 1080p buffer, then ARGBToNV12.
void BM_LibyuvScaleArgbToNv12(benchmark::State& state) {
    const ov::Bytes src = randomBytes(size_t(2560) * 1440 * 4);
    ov::Bytes scaled(size_t(kWidth) * kHeight * 4);
    ov::Bytes out(size_t(kWidth) * kHeight * 3 / 2);
    for (auto _ : state) {
        libyuv::ARGBScale(src.data(), 2560 * 4, 2560, 1440, scaled.data(), kWidth * 4, kWidth,
                          kHeight, libyuv::kFilterNone);
        libyuv::ARGBToNV12(scaled.data(), kWidth * 4, out.data(), kWidth,
                           out.data() + kWidth * kHeight, kWidth, kWidth, kHeight);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    setFrameCounters(state, 2560, 1440);
}

void BM_LibyuvNv12ToArgb(benchmark::State& state) {
    const ov::Bytes nv12 = randomBytes(size_t(kWidth) * kHeight * 3 / 2);
    ov::Bytes out(size_t(kWidth) * kHeight * 4);
    for (auto _ : state) {
        libyuv::NV12ToARGB(nv12.data(), kWidth, nv12.data() + kWidth * kHeight, kWidth, out.data(),
                           kWidth * 4, kWidth, kHeight);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    setFrameCounters(state, kWidth, kHeight);
}

void BM_LibyuvNv12ScaleHalf(benchmark::State& state) {
    const ov::Bytes src = randomBytes(size_t(kWidth) * kHeight * 3 / 2);
    ov::Bytes out(size_t(kWidth / 2) * (kHeight / 2) * 3 / 2);
    for (auto _ : state) {
        libyuv::NV12Scale(src.data(), kWidth, src.data() + kWidth * kHeight, kWidth, kWidth,
                          kHeight, out.data(), kWidth / 2, out.data() + kWidth / 2 * kHeight / 2,
                          kWidth / 2, kWidth / 2, kHeight / 2, libyuv::kFilterBox);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    setFrameCounters(state, kWidth, kHeight);
}

BENCHMARK(BM_LibyuvNv12ScaleHalf)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibyuvArgbToNv12)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibyuvScaleArgbToNv12)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibyuvNv12ToArgb)->Unit(benchmark::kMicrosecond);

// Each pair in turns within one loop, the first of the two swapped every iteration, so that
// both meet the same load from the rest of the machine and neither always finds the source
// warm from the other: counters "ours_us" and "libyuv_us" per call and "ratio" = libyuv / ours.
// Both write the same destination, sized and touched before the loop: with two destinations
// of their own, where those happened to lie moved two identical conversions 4 % apart, and
// a fresh one's page faults (5 ms on the first 1080p call) were charged to ours alone.
template <typename Ours, typename Theirs>
void runPair(benchmark::State& state, Ours ours, Theirs theirs) {
    using Clock = std::chrono::steady_clock;
    Clock::duration oursTime{}, theirTime{};
    bool oursFirst = true;
    for (auto _ : state) {
        for (int i = 0; i < 2; ++i) {
            const auto t0 = Clock::now();
            if (oursFirst == (i == 0))
                ours();
            else
                theirs();
            benchmark::ClobberMemory();
            (oursFirst == (i == 0) ? oursTime : theirTime) += Clock::now() - t0;
        }
        oursFirst = !oursFirst;
    }
    const double n = double(state.iterations());
    const auto us = [&](Clock::duration d) {
        return std::chrono::duration<double, std::micro>(d).count() / n;
    };
    state.counters["ours_us"] = us(oursTime);
    state.counters["libyuv_us"] = us(theirTime);
    state.counters["ratio"] = us(theirTime) / us(oursTime);
}

void BM_PairBgraToNv12Avx2VsLibyuv(benchmark::State& state) {
    skipUnsupported(state, Kernel::Avx2);
    const ov::Bytes src = randomBytes(size_t(kWidth) * kHeight * 4);
    ov::BgraToNv12 converter(Kernel::Avx2);
    ov::RawFrame frame;
    frame.resize(kWidth, kHeight);
    runPair(
        state,
        [&] {
            converter.convert({src.data(), kWidth, kHeight, size_t(kWidth) * 4}, kWidth, kHeight,
                              frame);
        },
        [&] {
            libyuv::ARGBToNV12(src.data(), kWidth * 4, frame.luma(), kWidth, frame.chroma(), kWidth,
                               kWidth, kHeight);
        });
}

void BM_PairNv12ToBgraAvx2VsLibyuv(benchmark::State& state) {
    skipUnsupported(state, Kernel::Avx2);
    const ov::Bytes nv12 = randomBytes(size_t(kWidth) * kHeight * 3 / 2);
    ov::Picture picture;
    picture.resize(kWidth, kHeight);
    runPair(
        state,
        [&] {
            ov::nv12ToBgra({nv12.data(), kWidth, nv12.data() + size_t(kWidth) * kHeight, kWidth,
                            kWidth, kHeight},
                           picture, Kernel::Avx2);
        },
        [&] {
            libyuv::NV12ToARGB(nv12.data(), kWidth, nv12.data() + kWidth * kHeight, kWidth,
                               picture.pixels.data(), kWidth * 4, kWidth, kHeight);
        });
}

BENCHMARK(BM_PairBgraToNv12Avx2VsLibyuv)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PairNv12ToBgraAvx2VsLibyuv)->Unit(benchmark::kMicrosecond);

#endif

// 120 frames of the moving test pattern, as the synthetic host sends them.
const std::vector<ov::RawFrame>& patternFrames() {
    static const std::vector<ov::RawFrame> frames = [] {
        std::vector<ov::RawFrame> v(kPatternFrames);
        for (int n = 0; n < kPatternFrames; ++n)
            ov::renderTestPattern(v[size_t(n)], kWidth, kHeight, uint64_t(n));
        return v;
    }();
    return frames;
}

void BM_X264Encode(benchmark::State& state) {
    const auto& frames = patternFrames();
    ov::X264Encoder encoder({kWidth, kHeight, 60, 15000});
    ov::EncodedFrame out;
    size_t n = 0, bytes = 0, keyBytes = 0, keys = 0;
    for (auto _ : state) {
        bool key = false;
        encoder.encode(frames[n % frames.size()], int64_t(n), n % frames.size() == 0, out, key);
        bytes += out.data.size();
        if (key) {
            keyBytes += out.data.size();
            ++keys;
        }
        ++n;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["bytes_per_frame"] = double(bytes) / double(n ? n : 1);
    state.counters["idr_bytes"] = double(keyBytes) / double(keys ? keys : 1);
}

void BM_AvDecode(benchmark::State& state) {
    const auto& frames = patternFrames();
    std::vector<ov::EncodedFrame> stream(frames.size());
    {
        ov::X264Encoder encoder({kWidth, kHeight, 60, 15000});
        for (size_t i = 0; i < frames.size(); ++i) {
            bool key = false;
            encoder.encode(frames[i], int64_t(i), i == 0, stream[i], key);
        }
    }
    ov::AvDecoder decoder;
    ov::Picture picture;
    size_t n = 0;
    for (auto _ : state) {
        // The stream starts with a keyframe, so it can be played again and again.
        benchmark::DoNotOptimize(decoder.decode(stream[n % stream.size()], picture));
        ++n;
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_X264Encode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AvDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
