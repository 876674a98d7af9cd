#pragma once
// Which capture time a sample had, for encoders whose frames do not line up with the 10 ms
// blocks (AAC's 1024 samples): the blocks' start times by their first sample's index.

#include <cstddef>
#include <cstdint>
#include <deque>

namespace ov {

class CaptureTimeline {
  public:
    // The block whose first sample has index firstSample (counted from the stream's start)
    // was captured at timeNs.
    void add(int64_t firstSample, int64_t timeNs);

    // The capture time of sample index: from the last block that starts at or before it,
    // plus the samples in between at 48 kHz; before the first block, counted back from it.
    // 0 when no block was added.
    int64_t timeOf(int64_t index) const;

  private:
    struct Mark {
        int64_t firstSample;
        int64_t timeNs;
    };
    static constexpr size_t kMarks = 64;  // 640 ms of blocks: longer than any codec delay
    std::deque<Mark> marks_;
};

}  // namespace ov
