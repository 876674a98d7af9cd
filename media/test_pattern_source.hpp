#pragma once
// The test pattern as a frame source: one new frame per acquisition, after waiting out the
// time-out, so the pipeline runs at the pace it runs at on a busy screen.

#include "media/frame_source.hpp"

namespace ov {

constexpr int32_t kTestPatternWidth = 1920;
constexpr int32_t kTestPatternHeight = 1080;

class TestPatternSource : public FrameSource {
  public:
    explicit TestPatternSource(int32_t width = kTestPatternWidth,
                               int32_t height = kTestPatternHeight);

    int32_t width() const override { return width_; }
    int32_t height() const override { return height_; }
    // Sleeps timeoutMs (none when 0 or less), renders the next frame, returns true.
    bool acquire(int timeoutMs, RawFrame& frame) override;

    uint64_t framesRendered() const { return counter_; }

  private:
    int32_t width_;
    int32_t height_;
    uint64_t counter_ = 0;
};

}  // namespace ov
