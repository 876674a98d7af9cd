#pragma once
// A screen source over desktop duplication, apart from the platform calls: what a time-out,
// a lost duplication or a failure of the frame acquisition means, how long a desktop that
// cannot be duplicated (a UAC prompt, a locked screen) is waited for, when the desktop image
// is copied, and the conversion with the rotation and the pointer. ovwin::ScreenCapture runs
// it over DXGI.

#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "media/bgra_to_nv12.hpp"
#include "media/desktop_rotation.hpp"
#include "media/frame_source.hpp"
#include "media/output_size.hpp"

namespace ov {

// Results of the frame acquisition that are not failures.
constexpr int32_t kDxgiWaitTimeout = DXGI_ERROR_WAIT_TIMEOUT;  // no update within the time-out
constexpr int32_t kDxgiAccessLost = DXGI_ERROR_ACCESS_LOST;    // desktop switch, mode change, ...
constexpr int32_t kDxgiInvalidCall = DXGI_ERROR_INVALID_CALL;

constexpr int kReopenPauseMs = 100;            // first pause before reopening a lost duplication
constexpr int kReopenPauseMaxMs = 2000;        // the back-off between reopens grows to this
constexpr int64_t kScreenLostLimitMs = 30000;  // a desktop gone this long ends the capture

// Whether a failure to open or keep the duplication may pass by itself: a desktop switch
// (E_ACCESSDENIED on the secure desktop, ACCESS_LOST, UNSUPPORTED, SESSION_DISCONNECTED in
// between), an output or device that went away, or the duplication slots all taken.
bool screenMayComeBack(int32_t code);

struct ScreenPoint {
    int64_t x = 0;  // screen coordinates
    int64_t y = 0;
};

// What an opened duplication delivers.
struct DuplicationDesc {
    FrameSize size;        // the desktop image as the duplication holds it (not turned)
    int32_t rotation = 1;  // the DXGI_MODE_ROTATION of the output
    ScreenPoint origin;    // the output's top-left corner on the virtual screen
};

// The platform calls behind a DuplicationCapture, used by its thread only. Failing platform
// calls throw HrError through checkHr, naming their step.
class DesktopDuplication {
  public:
    virtual ~DesktopDuplication() = default;

    // Releases whatever is open, then opens the duplication of the screen and a CPU-readable
    // staging image of its size, and describes it.
    virtual DuplicationDesc open() = 0;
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
    // A steady clock in milliseconds, for the back-off.
    virtual int64_t nowMs() = 0;
    // One line of the host's debug output (without the prefix or the line end).
    virtual void debug(const std::string& line) = 0;
};

class DuplicationCapture : public FrameSource {
  public:
    // Opens the duplication; frames are at most maxWidth wide. A failure that may pass (see
    // screenMayComeBack) leaves the screen lost, with width and height 0 until it opens; any
    // other failure throws what open() throws.
    DuplicationCapture(std::unique_ptr<DesktopDuplication> duplication, int32_t maxWidth);

    int32_t width() const override { return output_.width; }
    int32_t height() const override { return output_.height; }

    // A time-out gives false. A lost duplication (or an invalid call) loses the screen and
    // gives false. While the screen is lost nothing is acquired: each call waits up to
    // timeoutMs and reopens when the back-off (100 ms doubling to 2 s) allows; a reopen that
    // works gives the next picture as the start of a new chain (takeKeyframeWish). A reopen
    // failure that cannot pass, or a screen lost for 30 s, throws the failing step's text.
    // Other acquisition failures throw "AcquireNextFrame failed (...)". Otherwise the desktop
    // image is copied when it changed or none is held yet, turned upright, converted into
    // frame with the pointer drawn in, and the result is true; false while no desktop image
    // has been had at all.
    bool acquire(int timeoutMs, RawFrame& frame) override;
    bool takeKeyframeWish() override;

    FrameSize sourceSize() const { return source_; }
    bool screenLost() const { return lostSinceMs_.has_value(); }

  private:
    // Opens the duplication; false when the screen is lost (a passing failure or a desktop
    // that cannot be used), throws for any other failure.
    bool tryOpen();
    void loseScreen(const std::string& why, const std::string& failureText);
    bool retryLost(int timeoutMs);

    std::unique_ptr<DesktopDuplication> duplication_;
    int32_t maxWidth_;
    FrameSize image_;   // the duplicated image
    FrameSize source_;  // the upright desktop
    FrameSize output_;
    Rotation rotation_ = Rotation::None;
    ScreenPoint origin_;
    bool haveImage_ = false;  // the staging image holds a desktop image
    bool keyframeWish_ = false;
    std::optional<int64_t> lostSinceMs_;  // when the screen was lost, while it is
    int64_t nextReopenMs_ = 0;
    int reopenPauseMs_ = kReopenPauseMs;
    std::string lostText_;  // the last failure while lost: the text if it lasts
    BgraToNv12 converter_;
    Bytes upright_;  // the turned image of a rotated display
};

}  // namespace ov
