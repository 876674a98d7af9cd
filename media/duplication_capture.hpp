#pragma once
// A screen source over desktop duplication, apart from the platform calls: what a time-out,
// a lost duplication or a failure of the frame acquisition means, when the desktop image is
// copied, and the conversion with the pointer. ovwin::ScreenCapture runs it over DXGI.

#include <cstdint>
#include <memory>
#include <optional>

#include "media/bgra_to_nv12.hpp"
#include "media/frame_source.hpp"
#include "media/output_size.hpp"

namespace ov {

// Results of the frame acquisition that are not failures.
constexpr int32_t kDxgiWaitTimeout = int32_t(0x887A0027);  // no update within the time-out
constexpr int32_t kDxgiAccessLost = int32_t(0x887A0026);   // desktop switch, mode change, ...
constexpr int32_t kDxgiInvalidCall = int32_t(0x887A0001);

constexpr int kReopenPauseMs = 100;  // pause before reopening a lost duplication

struct ScreenPoint {
    int64_t x = 0;  // screen coordinates
    int64_t y = 0;
};

// The platform calls behind a DuplicationCapture, used by its thread only. Failing platform
// calls throw std::runtime_error through checkHr, naming their step.
class DesktopDuplication {
  public:
    virtual ~DesktopDuplication() = default;

    // Releases whatever is open, then opens the duplication of the screen and a CPU-readable
    // staging image of its size, which it returns.
    virtual FrameSize open() = 0;
    // Waits up to timeoutMs for a desktop update and returns the result code. On success a
    // frame is held until releaseFrame; imageChanged tells whether its desktop image changed
    // (false when only the pointer moved).
    virtual int32_t acquireFrame(int timeoutMs, bool& imageChanged) = 0;
    // Copies the held frame's desktop image into the staging image; false when the image
    // could not be had, which is not an error.
    virtual bool copyFrame() = 0;
    virtual void releaseFrame() = 0;
    // Maps the staging image for reading; valid until unmap.
    virtual BgraImage map() = 0;
    virtual void unmap() = 0;
    // Where the pointer is; none when it is hidden or cannot be read.
    virtual std::optional<ScreenPoint> pointer() = 0;
    virtual void pause(int milliseconds) = 0;
};

class DuplicationCapture : public FrameSource {
  public:
    // Opens the duplication; frames are at most maxWidth wide. Throws what open() throws.
    DuplicationCapture(std::unique_ptr<DesktopDuplication> duplication, int32_t maxWidth);

    int32_t width() const override { return output_.width; }
    int32_t height() const override { return output_.height; }

    // A time-out gives false. A lost duplication (or an invalid call) pauses 100 ms, reopens
    // (which throws if it fails) and gives false. Other failures throw "AcquireNextFrame
    // failed (...)". Otherwise the desktop image is copied when it changed or none is held
    // yet, converted into frame with the pointer drawn in, and the result is true; false
    // while no desktop image has been had at all.
    bool acquire(int timeoutMs, RawFrame& frame) override;

    FrameSize sourceSize() const { return source_; }

  private:
    void open();

    std::unique_ptr<DesktopDuplication> duplication_;
    int32_t maxWidth_;
    FrameSize source_;
    FrameSize output_;
    bool haveImage_ = false;  // the staging image holds a desktop image
    BgraToNv12 converter_;
};

}  // namespace ov
