#pragma once
// The Linux host's screen source: one XRandR monitor of an X11 display (the primary, else the
// first, until a client chooses another), read from the root window through shared memory
// (XShm) at most about 60 times a second, scaled and converted to NV12, with the pointer drawn
// in as the fixed arrow.

#include <memory>
#include <optional>
#include <string>

#include "media/frame_source.hpp"

namespace ov {

struct PointerPosition {
    int64_t x = 0;  // in frame pixels: where the arrow's tip was drawn
    int64_t y = 0;
    bool operator==(const PointerPosition&) const = default;
};

class X11Capture : public FrameSource {
  public:
    // display: an X display name, or empty for $DISPLAY. Throws std::runtime_error when the
    // display cannot be opened or its pixels are not 32-bit BGRX.
    explicit X11Capture(int32_t maxWidth, const std::string& display = {});
    ~X11Capture() override;

    int32_t width() const override;
    int32_t height() const override;

    // Waits until a frame interval has passed since the previous read (at most timeoutMs),
    // reads the screen and fills frame when the image or the pointer changed since the
    // previous frame (always for the first). A change of the screen size, of the captured
    // monitor or of the choice reopens the capture and returns false.
    bool acquire(int timeoutMs, RawFrame& frame) override;

    // The XRandR monitors (listXrandrMonitors); a change of the captured one is taken up by
    // the next acquire.
    DisplayAreas displays() override;
    uint32_t currentDisplay() const override;
    // True once after the capture reopened on another area.
    bool takeKeyframeWish() override;
    bool selectDisplay(uint32_t index) override;

    // Where the last filled frame got its arrow; none when the pointer was on no screen of
    // this display.
    std::optional<PointerPosition> lastPointer() const;
    // Whether the image comes through shared memory (false: the slower XGetImage).
    bool sharedMemory() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ov
