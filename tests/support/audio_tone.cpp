/*
 * Makes sine tones sample by sample and measures what came back from a capture. ToneGenerator
 * carries its phase from one frame to the next, so consecutive buffers join without a click.
 * listenForTone pulls blocks from a capture, finds the onset through firstLoudSampleNs and gathers
 * a tail of samples, which suits the measuring functions below. Those take interleaved samples,
 * pick out one channel and ignore an incomplete last frame.
 */
#include "tests/support/audio_tone.hpp"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <numbers>

#include "audio/tone.hpp"
#include "base/steady_clock.hpp"

namespace ov::test {

ToneGenerator::ToneGenerator(double frequencyHz, double amplitude, int sampleRate)
    : step_(2 * std::numbers::pi * frequencyHz / sampleRate), amplitude_(amplitude) {}

void ToneGenerator::fill(std::span<float> stereo) {
    fillFrames(stereo, 2);
}

// channels must be at least 1, or the index would not move. Samples past the last whole frame are
// left untouched.
void ToneGenerator::fillFrames(std::span<float> out, int channels) {
    for (size_t i = 0; i + size_t(channels) <= out.size(); i += size_t(channels)) {
        const auto v = float(amplitude_ * std::sin(phase_));
        for (int c = 0; c < channels; ++c)
            out[i + size_t(c)] = v;
        // Wrapping at one turn keeps the phase small, so the sine stays precise however long the
        // tone runs.
        phase_ = std::fmod(phase_ + step_, 2 * std::numbers::pi);
    }
}

// The phase stands still during the silence, so a fresh generator starts its tone at a zero
// crossing, wherever in the buffer toneAtNs falls.
void ToneGenerator::fillFrom(std::span<float> stereo, int64_t firstFrameNs, int64_t toneAtNs) {
    for (size_t i = 0; i + 1 < stereo.size(); i += 2) {
        // Dated from the frame index rather than by adding a rounded frame length, so the error
        // does not build up: frame 480 lies exactly 10,000,000 ns after the first.
        const int64_t atNs = firstFrameNs + int64_t(i / 2) * 1'000'000'000 / kAudioSampleRate;
        if (atNs < toneAtNs)
            stereo[i] = stereo[i + 1] = 0;
        else
            fill(stereo.subspan(i, 2));
    }
}

std::optional<int64_t> firstLoudSampleNs(const AudioBlock& block, float threshold) {
    for (size_t i = 0; i < block.samples.size(); i += kAudioChannels)
        if (std::abs(block.samples[i]) > threshold)
            return block.captureTimeNs +
                   int64_t(i / kAudioChannels) * 1'000'000'000 / kAudioSampleRate;
    return std::nullopt;
}

HeardTone listenForTone(AudioCapture& capture, int64_t tailFromNs, int64_t untilNs) {
    constexpr int kReadTimeoutMs = 2000;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    HeardTone heard;
    // Block dates, not the time of day, end the loop; starting at the lowest value lets the first
    // read happen even when untilNs has passed.
    for (int64_t lastNs = INT64_MIN; lastNs < untilNs;) {
        AudioBlock b;
        // stalled is set by the ten-second limit as well as by a read that timed out. The limit is
        // checked between reads, so the last read may overrun it.
        if (std::chrono::steady_clock::now() > giveUp || !capture.read(kReadTimeoutMs, b)) {
            heard.stalled = true;
            break;
        }
        ++heard.blocks;
        const int64_t now = steadyNowNs();
        heard.oldestNs = std::max(heard.oldestNs, now - b.captureTimeNs);
        heard.earliestNs = std::max(heard.earliestNs, b.captureTimeNs - now);
        if (!heard.onsetNs)
            heard.onsetNs = firstLoudSampleNs(b);
        if (b.captureTimeNs > tailFromNs)
            heard.tail.insert(heard.tail.end(), b.samples.begin(), b.samples.end());
        lastNs = b.captureTimeNs;
    }
    return heard;
}

double toneAmplitude(std::span<const float> interleaved, int channels, int channel,
                     double frequencyHz, int sampleRate) {
    const double power = tonePower(interleaved, frequencyHz, channels, channel, sampleRate);
    // A sine of amplitude A has power A*A/4 here: 0.5 gives 0.0625, whose root doubled is 0.5
    // again. Rounding can leave a tiny negative power, which would turn the root into NaN.
    return 2 * std::sqrt(std::max(power, 0.0));
}

double toneResidual(std::span<const float> interleaved, int channels, int channel,
                    double frequencyHz, int sampleRate) {
    const size_t n = interleaved.size() / size_t(channels);
    if (n == 0)
        return 0;
    const double w = 2 * std::numbers::pi * frequencyHz / sampleRate;
    double s = 0, c = 0;
    for (size_t i = 0; i < n; ++i) {
        const double v = interleaved[i * size_t(channels) + size_t(channel)];
        s += v * std::sin(w * double(i));
        c += v * std::cos(w * double(i));
    }
    // Over whole periods the squared sine sums to n/2, so 2/n turns the sums into the amplitudes
    // of the sine and cosine parts; together they fit any phase.
    s *= 2.0 / double(n);
    c *= 2.0 / double(n);
    double left = 0, total = 0;
    for (size_t i = 0; i < n; ++i) {
        const double v = interleaved[i * size_t(channels) + size_t(channel)];
        const double e = v - s * std::sin(w * double(i)) - c * std::cos(w * double(i));
        left += e * e;
        total += v * v;
    }
    // Silence also gives 0, so a low residual means a tone only where the level shows there was
    // sound.
    return total > 0 ? std::sqrt(left / total) : 0;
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
