#pragma once
// A streaming sample-rate converter for interleaved stereo float: windowed-sinc
// interpolation between any two rates (44.1 kHz devices to 48 kHz blocks and back).

#include <cstddef>
#include <span>
#include <vector>

namespace ov {

class Resampler {
  public:
    // Converts a stream at inRate frames per second to one at outRate. Equal rates pass the
    // samples through unchanged.
    Resampler(int inRate, int outRate);

    int inRate() const { return inRate_; }
    int outRate() const { return outRate_; }

    // Appends input frames (interleaved left, right).
    void push(std::span<const float> frames);

    // Writes up to out.size() / 2 output frames from the input pushed so far; how many.
    size_t pull(std::span<float> out);

    // How many more input frames must be pushed before pull can give outFrames frames.
    size_t inputFramesNeeded(size_t outFrames) const;

    // The input time, in input frames, pushed beyond the next output frame's position: the
    // first frame pull gives next was at the input's end less this.
    double pendingInputFrames() const;

  private:
    double tap(double offset) const;

    int inRate_;
    int outRate_;
    int halfWidth_ = 0;           // input frames on each side of an output frame's position
    double cutoff_ = 1;           // of the input's Nyquist frequency
    std::vector<float> kernel_;   // the window-weighted sinc, kPhases steps per input frame
    std::vector<float> weights_;  // per output position between input frames: taps_ weights
    int taps_ = 0;
    int phaseStep_ = 1;                // positionRemainder_ / phaseStep_ picks the row of weights_
    std::vector<float> input_;         // frames from the oldest still needed on
    size_t positionFrame_ = 0;         // the next output's position in input_: frame ...
    long long positionRemainder_ = 0;  // ... plus positionRemainder_ / outRate_
};

}  // namespace ov
