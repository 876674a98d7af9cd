#pragma once
// The Windows host's screen source where desktop duplication cannot run (remote sessions,
// some virtual and hybrid-graphics machines, another program holding the duplication, Wine):
// the chosen display's rectangle copied from the screen's device context with BitBlt at most
// about 60 times a second, scaled and converted to NV12, with the pointer drawn in as the
// fixed arrow. Slower than duplication (a full copy each read), and blind to the secure
// desktop, but it keeps the session going.

#include <cstdint>
#include <memory>
#include <optional>

#include "media/bgra_to_nv12.hpp"
#include "media/frame_source.hpp"

namespace ovwin {

// Used by the one thread that created it (the host's pipeline thread).
class GdiCapture : public ov::FrameSource {
  public:
    // Copies display (an index among the attached outputs, listDisplayOutputs), or the
    // primary when none is given or there is no such display; frames at most maxWidth wide.
    // Throws std::runtime_error naming the GDI step that failed ("GetDC failed",
    // "CreateCompatibleDC failed", "CreateDIBSection failed") or "no display attached".
    explicit GdiCapture(int32_t maxWidth, std::optional<uint32_t> display = {});
    ~GdiCapture() override;

    int32_t width() const override;
    int32_t height() const override;

    // Waits until a frame interval has passed since the previous read (at most timeoutMs),
    // copies the display and fills frame when the image or the pointer changed (always for
    // the first read). False when nothing changed, the copy failed (the secure desktop), or
    // the display's size changed or another was selected (the capture reopens at the new
    // size; the next picture starts a new chain).
    bool acquire(int timeoutMs, ov::RawFrame& frame) override;
    bool takeKeyframeWish() override;

    ov::DisplayAreas displays() override;
    uint32_t currentDisplay() const override;
    bool selectDisplay(uint32_t index) override;

    // The display's pixels as last copied (top-down BGRX), valid until the next acquire.
    ov::BgraImage lastImage() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ovwin
