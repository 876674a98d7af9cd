#pragma once
// Cuts a stream of 48 kHz stereo float into 10 ms AudioBlocks and dates each block's first
// sample. The device reports a capture time with every chunk it delivers; those reports
// jitter by a millisecond or so, so the dates follow the sample count, pulled gently toward
// the reports (which also follows a device clock that drifts against the steady clock), and
// jump to a report that is far off (a gap in the stream, a device that restarted).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>

#include "audio/audio_block.hpp"

namespace ov {

class BlockAssembler {
  public:
    static constexpr int64_t kResyncNs = 20'000'000;  // a report this far off is a new start
    static constexpr int kSlewDivisor = 16;           // each report moves the dates 1/16 of the way
    static constexpr size_t kMaxQueued = 50;          // 500 ms; older blocks are dropped

    // Appends frames (interleaved left, right) whose first sample was captured at timeNs.
    void push(std::span<const float> frames, int64_t timeNs);

    // Takes the oldest complete block; false when there is none.
    bool pop(AudioBlock& block);

    size_t queued() const { return blocks_.size(); }
    // Blocks dropped because nobody took them in time.
    uint64_t dropped() const { return dropped_; }

  private:
    std::deque<AudioBlock> blocks_;
    AudioBlock partial_;
    bool started_ = false;
    double nextNs_ = 0;  // the date of the next frame pushed
    uint64_t dropped_ = 0;
};

}  // namespace ov
