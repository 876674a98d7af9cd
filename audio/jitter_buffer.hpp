#pragma once
// The viewer's playout buffer: decoded sound by its place in the stream, played at a delay
// after its capture that covers the network's jitter and matches the video's, so sound and
// picture captured together come out together.
//
// Positions are sample indices from the stream's start; the frames' capture times (host
// clock), smoothed, say when each index was captured, and the clock offset the session
// estimates turns that into local time. Each fill asks for what was captured `target` before
// the moment its first sample sounds. Small differences between that and where playout
// stands (device and host clocks drifting apart, a changed target) are taken up by
// dropping or repeating one sample in kStretchEvery; large ones make playout jump. Devices
// pull at uneven moments (two buffers at once, then a pause), so the difference is
// smoothed over kSmoothingNs first, and stretching starts beyond kToleranceNs and stops
// within kSettledNs: a steady stream plays at its own pitch.
//
// Bounded: at most kMaxBufferedNs of sound is kept; a frame far from the rest starts the
// stream again. Not thread-safe (AudioReceiver locks around it). Times are nanoseconds.

#include <cstdint>
#include <deque>
#include <span>
#include <vector>

namespace ov {

class JitterBuffer {
  public:
    static constexpr int64_t kMarginNs = 20'000'000;          // above the network's own jitter
    static constexpr int64_t kMaxDelayNs = 500'000'000;       // the target never goes beyond
    static constexpr int64_t kMaxBufferedNs = 1'000'000'000;  // sound held, and the largest gap
    static constexpr int64_t kWindowNs = 2'000'000'000;       // of transit times for the target
    static constexpr int64_t kToleranceNs = 3'000'000;        // playout this close is on time
    static constexpr int64_t kSettledNs = 500'000;            // stretching stops this close
    static constexpr int64_t kSmoothingNs = 200'000'000;      // of the playout's difference
    static constexpr int64_t kResyncNs = 80'000'000;          // beyond this playout jumps
    static constexpr int kStretchEvery = 200;                 // samples per dropped or repeated one
    static constexpr int64_t kMaxCaptureJumpNs =
        200'000'000;  // a capture time this far off restarts

    struct Stats {
        uint64_t playedSamples = 0;
        uint64_t silentSamples = 0;     // due but not there (late or lost beyond concealment)
        uint64_t droppedSamples = 0;    // arrived too late, overlapping, or beyond the bound
        uint64_t stretchedSamples = 0;  // dropped or repeated to keep in step
        uint64_t jumps = 0;             // playout moved at once
        uint64_t restarts = 0;          // the stream started over
    };

    // Loop side. One decoded frame (interleaved stereo) at sample position index, its first
    // sample captured at captureNs (host clock), arrived at arrivalNs (local clock).
    // measured: false for concealment made in place of a lost frame, whose arrival says
    // nothing about the network.
    void push(int64_t index, std::span<const float> samples, int64_t captureNs, int64_t arrivalNs,
              bool measured);
    // The host's clock minus ours.
    void setClockOffset(int64_t hostMinusLocalNs) { offsetNs_ = hostMinusLocalNs; }
    // How long the video takes from capture to the screen; 0 when there is none.
    void setVideoDelay(int64_t delayNs) { videoDelayNs_ = delayNs; }
    // A new stream: forgets everything but the clock offset and the video delay.
    void reset();

    // Device side. Fills out (interleaved stereo) with the sound due when out[0] sounds at
    // nowNs + outputDelayNs (local clock); silence where there is none.
    void fill(std::span<float> out, int64_t nowNs, int64_t outputDelayNs);

    // The delay from capture to speaker that playout aims at, given the device's delay.
    int64_t targetDelayNs(int64_t outputDelayNs) const;
    // From capture to speaker, of the first sample of the last fill that played sound.
    int64_t lastDelayNs() const { return lastDelayNs_; }
    size_t bufferedSamples() const { return samples_.size() / 2; }
    const Stats& stats() const { return stats_; }

  private:
    int64_t indexAt(__int128 hostNs) const;
    int64_t hostTimeOf(int64_t index) const;
    void restart(int64_t index, int64_t captureNs);
    void addTransit(int64_t arrivalNs, int64_t transitNs);
    void trimTo(int64_t index, bool unplayed);
    float sampleAt(int64_t index, int channel) const;

    // Where the stream's indices sit on the host's clock.
    bool anchored_ = false;
    int64_t anchorIndex_ = 0;
    int64_t anchorNs_ = 0;
    double captureErrorNs_ = 0;  // smoothed: the frames' capture times against the 48 kHz grid

    std::deque<float> samples_;  // interleaved, from index start_ on, without gaps
    int64_t start_ = 0;

    bool playing_ = false;
    int64_t playIndex_ = 0;    // the next sample to play
    double aheadSamples_ = 0;  // smoothed: where playout stands against where it should
    int stretch_ = 0;          // -1 dropping, +1 repeating, 0 neither

    struct Transit {
        int64_t arrivalNs;
        int64_t transitNs;
    };
    std::deque<Transit> transits_;
    int64_t networkNs_ = 0;  // the 95th percentile of the window

    int64_t offsetNs_ = 0;
    int64_t videoDelayNs_ = 0;
    int64_t lastDelayNs_ = 0;
    Stats stats_;
};

}  // namespace ov
