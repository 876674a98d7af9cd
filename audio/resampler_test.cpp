#include "audio/resampler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "tests/support/audio_tone.hpp"

namespace ov {
namespace {

using test::toneAmplitude;
using test::ToneGenerator;

// Pushes input in uneven pieces and pulls whatever is ready after each one.
std::vector<float> convertPiecewise(Resampler& r, const std::vector<float>& in, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<float> out, buffer(8192);
    size_t at = 0;
    while (at < in.size()) {
        const size_t frames = std::min<size_t>(1 + random() % 700, (in.size() - at) / 2);
        r.push(std::span(in).subspan(at, frames * 2));
        at += frames * 2;
        for (size_t got; (got = r.pull(buffer)) > 0;)
            out.insert(out.end(), buffer.begin(), buffer.begin() + std::ptrdiff_t(got * 2));
    }
    return out;
}

std::vector<float> tone(double hz, double amplitude, int rate, double seconds) {
    std::vector<float> samples(size_t(seconds * rate) * 2);
    ToneGenerator(hz, amplitude, rate).fill(samples);
    return samples;
}

struct RatePair {
    int in, out;
};

class ResamplerRates : public testing::TestWithParam<RatePair> {};

// A tone keeps its frequency and level through the conversion, nothing else appears, and the
// output has the length the rates call for.
TEST_P(ResamplerRates, KeepsAToneAndTheLength) {
    const auto [inRate, outRate] = GetParam();
    const double seconds = 0.5;
    Resampler r(inRate, outRate);
    const std::vector<float> out = convertPiecewise(r, tone(1000, 0.5, inRate, seconds), 7);
    const double expected = seconds * outRate;
    EXPECT_NEAR(double(out.size() / 2), expected, 40) << "frames out";
    // Away from the start, where the filter fills from silence.
    const std::span<const float> steady = std::span(out).subspan(400, out.size() - 800);
    for (int channel : {0, 1}) {
        EXPECT_NEAR(toneAmplitude(steady, 2, channel, 1000, outRate), 0.5, 0.01);
        EXPECT_LT(toneAmplitude(steady, 2, channel, 1500, outRate), 0.005);
        EXPECT_NEAR(test::rms(steady, 2, channel), 0.5 / std::sqrt(2.0), 0.01);
        // Nothing but the tone: no distortion, images or aliases above -60 dB.
        EXPECT_LT(test::toneResidual(steady, 2, channel, 1000, outRate), 1e-3);
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, ResamplerRates,
                         testing::Values(RatePair{44100, 48000}, RatePair{48000, 44100},
                                         RatePair{96000, 48000}, RatePair{22050, 48000},
                                         RatePair{32000, 48000}, RatePair{48000, 48000},
                                         // No common divisor worth a table of weights: the
                                         // kernel is interpolated for every output frame.
                                         RatePair{44101, 48000}),
                         [](const auto& instance) {
                             return std::to_string(instance.param.in) + "_to_" +
                                    std::to_string(instance.param.out);
                         });

// Pieces of any size give the same samples as one push.
TEST(Resampler, PiecewiseEqualsOneShot) {
    const std::vector<float> in = tone(440, 0.8, 44100, 0.3);
    Resampler whole(44100, 48000);
    whole.push(in);
    std::vector<float> once(in.size() * 2);
    once.resize(whole.pull(once) * 2);
    Resampler pieces(44100, 48000);
    const std::vector<float> piecewise = convertPiecewise(pieces, in, 99);
    ASSERT_EQ(once.size(), piecewise.size());
    for (size_t i = 0; i < once.size(); ++i)
        ASSERT_EQ(once[i], piecewise[i]) << "sample " << i;
}

// Content above the lower rate's Nyquist frequency is filtered out, not folded back.
TEST(Resampler, DownsamplingRemovesWhatCannotBeRepresented) {
    Resampler r(96000, 48000);
    const std::vector<float> out = convertPiecewise(r, tone(30000, 0.9, 96000, 0.3), 3);
    const std::span<const float> steady = std::span(out).subspan(400, out.size() - 800);
    EXPECT_LT(test::rms(steady, 2, 0), 0.001);
    EXPECT_LT(toneAmplitude(steady, 2, 0, 18000, 48000), 0.001);  // where 30 kHz would alias
}

// An output frame sits at the input time of its position: a click lands where the ratio puts
// it (capture times rely on this), and pendingInputFrames says how much input lies beyond the
// next output frame.
TEST(Resampler, KeepsTimeAlignment) {
    for (const auto [inRate, outRate] :
         {RatePair{44100, 48000}, RatePair{48000, 44100}, RatePair{48000, 48000}}) {
        SCOPED_TRACE(std::to_string(inRate) + " to " + std::to_string(outRate));
        std::vector<float> in(size_t(inRate / 10) * 2, 0.0f);
        const size_t clickFrame = 3000;
        in[clickFrame * 2] = in[clickFrame * 2 + 1] = 1;
        Resampler r(inRate, outRate);
        r.push(in);
        std::vector<float> out(in.size() * 2);
        const size_t made = r.pull(out);
        size_t peak = 0;
        for (size_t i = 0; i < made; ++i)
            if (std::abs(out[2 * i]) > std::abs(out[2 * peak]))
                peak = i;
        EXPECT_NEAR(double(peak), double(clickFrame) * outRate / inRate, 1.0);
        // The next output frame's input position plus what is pending is the input's end.
        EXPECT_NEAR(double(made) * inRate / outRate + r.pendingInputFrames(), double(in.size() / 2),
                    1e-6);
    }
}

// The pull pattern of a render device: asking how much input a period needs, pushing exactly
// that and pulling the whole period, over and over, never comes up short or runs ahead.
TEST(Resampler, InputFramesNeededIsExact) {
    for (const auto [inRate, outRate] :
         {RatePair{48000, 44100}, RatePair{48000, 96000}, RatePair{48000, 48000}}) {
        SCOPED_TRACE(std::to_string(inRate) + " to " + std::to_string(outRate));
        Resampler r(inRate, outRate);
        ToneGenerator source(500, 0.5, inRate);
        std::mt19937 random(5);
        size_t pushed = 0, pulled = 0;
        std::vector<float> in, out;
        for (int period = 0; period < 500; ++period) {
            const size_t want = 1 + random() % 1200;
            const size_t need = r.inputFramesNeeded(want);
            in.resize(need * 2);
            source.fill(in);
            r.push(in);
            pushed += need;
            out.resize(want * 2);
            ASSERT_EQ(r.pull(out), want) << "period " << period;
            pulled += want;
        }
        // Over the run the input taken matches the ratio, to within the filter's reach.
        EXPECT_NEAR(double(pushed), double(pulled) * inRate / outRate, 40);
    }
}

}  // namespace
}  // namespace ov
