#pragma once
// Tones for the sound tests: a sine generator that keeps its phase across calls, and the
// Goertzel measure of how strongly one frequency is present in a run of samples.

#include <cstddef>
#include <span>

namespace ov::test {

// Writes a sine of frequencyHz at amplitude into interleaved stereo (both channels alike),
// continuing where the last call ended.
class ToneGenerator {
  public:
    ToneGenerator(double frequencyHz, double amplitude, int sampleRate = 48000);
    void fill(std::span<float> stereo);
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

// The root mean square of one channel.
double rms(std::span<const float> interleaved, int channels, int channel);

}  // namespace ov::test
