#include "tests/support/audio_tone.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ov::test {

ToneGenerator::ToneGenerator(double frequencyHz, double amplitude, int sampleRate)
    : step_(2 * std::numbers::pi * frequencyHz / sampleRate), amplitude_(amplitude) {}

void ToneGenerator::fill(std::span<float> stereo) {
    fillFrames(stereo, 2);
}

void ToneGenerator::fillFrames(std::span<float> out, int channels) {
    for (size_t i = 0; i + size_t(channels) <= out.size(); i += size_t(channels)) {
        const auto v = float(amplitude_ * std::sin(phase_));
        for (int c = 0; c < channels; ++c)
            out[i + size_t(c)] = v;
        phase_ = std::fmod(phase_ + step_, 2 * std::numbers::pi);
    }
}

double toneAmplitude(std::span<const float> interleaved, int channels, int channel,
                     double frequencyHz, int sampleRate) {
    const size_t n = interleaved.size() / size_t(channels);
    if (n == 0)
        return 0;
    const double w = 2 * std::numbers::pi * frequencyHz / sampleRate;
    const double coefficient = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < n; ++i) {
        const double s =
            interleaved[i * size_t(channels) + size_t(channel)] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    return 2 * std::sqrt(std::max(power, 0.0)) / double(n);
}

double rms(std::span<const float> interleaved, int channels, int channel) {
    const size_t n = interleaved.size() / size_t(channels);
    if (n == 0)
        return 0;
    double sum = 0;
    for (size_t i = 0; i < n; ++i) {
        const double v = interleaved[i * size_t(channels) + size_t(channel)];
        sum += v * v;
    }
    return std::sqrt(sum / double(n));
}

}  // namespace ov::test
