#pragma once
// Where the host's pictures come from: the screen of the platform or the test pattern.

#include <cstdint>
#include <memory>

#include "media/display_area.hpp"
#include "media/raw_frame.hpp"

namespace ov {

constexpr int kAcquireTimeoutMs = 16;  // the host's wait per pipeline pass

// Used by the one thread that created it (the host's pipeline thread).
class FrameSource {
  public:
    virtual ~FrameSource() = default;

    // The size of the frames produced; fixed until the source reopens itself.
    virtual int32_t width() const = 0;
    virtual int32_t height() const = 0;

    // Waits up to timeoutMs for a new picture and fills frame with it; false when there was
    // nothing new or the source had to reopen itself. Throws std::runtime_error when the
    // source fails for good.
    virtual bool acquire(int timeoutMs, RawFrame& frame) = 0;

    // True once after a picture that follows a break in the source (the screen came back
    // after a desktop switch): that picture should start a new decode chain.
    virtual bool takeKeyframeWish() { return false; }

    // The displays this source can capture, in the order a client picks them; empty for a
    // source with one fixed picture (the test pattern). Asked about once a second: each call
    // looks at the platform afresh, so a display plugged in or out shows in the next answer.
    virtual DisplayAreas displays() { return {}; }
    // The index in displays() of what is being captured.
    virtual uint32_t currentDisplay() const { return 0; }
    // Captures the display at index from the next picture on, at its own size; false, with
    // nothing changed, when there is no such display.
    virtual bool selectDisplay(uint32_t /*index*/) { return false; }
};

// The platform's screen, at most maxWidth pixels wide (the host passes kMaxCaptureWidth).
// Throws std::runtime_error when the screen cannot be captured.
std::unique_ptr<FrameSource> openScreenCapture(int32_t maxWidth);

}  // namespace ov
