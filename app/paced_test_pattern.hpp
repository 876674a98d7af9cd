#pragma once
// The test pattern as a frame source that holds a steady frame rate: each acquisition waits
// for the next slot of the frame period rather than a fixed time, so the time spent rendering
// and encoding does not lower the rate. Used by the one thread that created it.

#include <cstdint>

#include "media/frame_source.hpp"
#include "media/test_pattern_source.hpp"

inline constexpr int32_t kPacedFrameRate = 60;

class PacedTestPattern : public ov::FrameSource {
  public:
    explicit PacedTestPattern(int32_t width = ov::kTestPatternWidth,
                              int32_t height = ov::kTestPatternHeight,
                              int32_t frameRate = kPacedFrameRate);

    int32_t width() const override { return width_; }
    int32_t height() const override { return height_; }
    // Sleeps until the next slot (at most timeoutMs), renders the next
    // frame of the pattern and returns true. A source that fell more than a period behind
    // starts its slots afresh instead of rushing to catch up.
    bool acquire(int timeoutMs, ov::RawFrame& frame) override;

    uint64_t framesRendered() const { return counter_; }

  private:
    int32_t width_;
    int32_t height_;
    int64_t periodNs_;
    int64_t nextSlot_ = 0;  // steady-clock ns; 0 before the first frame
    uint64_t counter_ = 0;
};
