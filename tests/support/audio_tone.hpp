#pragma once
// Tones for the sound tests: a sine generator that keeps its phase across calls, and the
// Goertzel measure of how strongly one frequency is present in a run of samples.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "audio/audio_block.hpp"
#include "audio/audio_capture.hpp"

namespace ov::test {

// Writes a sine of frequencyHz at amplitude into interleaved stereo (both channels alike),
// continuing where the last call ended.
class ToneGenerator {
  public:
    ToneGenerator(double frequencyHz, double amplitude, int sampleRate = 48000);
    void fill(std::span<float> stereo);
    // Silence for the frames heard before toneAtNs, the tone from then on, where the first
    // frame of stereo (48 kHz) is heard at firstFrameNs.
    void fillFrom(std::span<float> stereo, int64_t firstFrameNs, int64_t toneAtNs);
    void fillFrames(std::span<float> out, int channels);  // any channel count

  private:
    double step_;
    double amplitude_;
    double phase_ = 0;
};

// The amplitude of frequencyHz in one channel of interleaved samples (a full-scale sine of that
// frequency gives about its amplitude, other frequencies about 0).
double toneAmplitude(std::span<const float> interleaved, int channels, int channel,
                     double frequencyHz, int sampleRate = 48000);

// What is left of one channel once the best-fitting sine of frequencyHz is taken out, as a
// share of the channel's root mean square: near 0 for a clean tone (1e-3 is -60 dB), large
// for noise, distortion or a tone of another frequency. Best over many whole periods.
double toneResidual(std::span<const float> interleaved, int channels, int channel,
                    double frequencyHz, int sampleRate = 48000);

// When the first sample of the left channel louder than threshold was captured, if any.
std::optional<int64_t> firstLoudSampleNs(const AudioBlock& block, float threshold = 0.05f);

// What a capture gave while a tone played: the date of its first loud sample, and the samples
// of the blocks dated after a point well into the tone.
struct HeardTone {
    std::optional<int64_t> onsetNs;
    std::vector<float> tail;
    size_t blocks = 0;
    bool stalled = false;    // a read gave nothing within its time-out
    int64_t oldestNs = 0;    // the most a block's date lay behind the steady clock at its read
    int64_t earliestNs = 0;  // the most one lay ahead (a monitor dates what is still to play)
};

// Reads capture until a block dated at or after untilNs comes (a loaded machine delivers late;
// ten seconds at most), keeping what came after tailFromNs.
HeardTone listenForTone(AudioCapture& capture, int64_t tailFromNs, int64_t untilNs);

// Timing through a null sink holds only while the machine keeps up: a daemon stalled by load
// renders the backlog in a burst, dated by the sink's own clock. So a timing measurement
// (measure gives an offset in ms, or nothing when no tone came) is taken again while it is
// out of [-boundMs, boundMs], three times in all; the one closest to 0 is returned (nothing
// when no attempt heard a tone). A dating fault fails every attempt.
template <typename Measure>
std::optional<double> closestOfAttempts(double boundMs, Measure measure) {
    std::optional<double> best;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::optional<double> offset = measure();
        if (offset && (!best || std::abs(*offset) < std::abs(*best)))
            best = offset;
        if (best && std::abs(*best) <= boundMs)
            break;
    }
    return best;
}

// The root mean square of one channel.
double rms(std::span<const float> interleaved, int channels, int channel);

}  // namespace ov::test
