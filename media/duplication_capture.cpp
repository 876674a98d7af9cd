#include "media/duplication_capture.hpp"

#include "media/check_hr.hpp"
#include "media/pointer_arrow.hpp"

namespace ov {

namespace {

// Undoes a platform call pair on every way out of a scope.
template <class Undo>
class Finally {
  public:
    explicit Finally(Undo undo) : undo_(std::move(undo)) {}
    ~Finally() { undo_(); }
    Finally(const Finally&) = delete;
    Finally& operator=(const Finally&) = delete;

  private:
    Undo undo_;
};

}  // namespace

DuplicationCapture::DuplicationCapture(std::unique_ptr<DesktopDuplication> duplication,
                                       int32_t maxWidth)
    : duplication_(std::move(duplication)), maxWidth_(maxWidth) {
    open();
}

void DuplicationCapture::open() {
    haveImage_ = false;
    source_ = duplication_->open();
    output_ = outputSize(source_.width, source_.height, maxWidth_);
}

bool DuplicationCapture::acquire(int timeoutMs, RawFrame& frame) {
    bool imageChanged = false;
    const int32_t result = duplication_->acquireFrame(timeoutMs, imageChanged);
    if (result == kDxgiWaitTimeout)
        return false;
    if (result == kDxgiAccessLost || result == kDxgiInvalidCall) {
        duplication_->pause(kReopenPauseMs);
        open();
        return false;
    }
    checkHr(result, "AcquireNextFrame");

    {
        Finally release([this] { duplication_->releaseFrame(); });
        // A pointer-only update reuses the image already copied.
        if (imageChanged || !haveImage_)
            haveImage_ = duplication_->copyFrame() || haveImage_;
    }
    // A staging image that never received a desktop image holds nothing worth sending.
    if (!haveImage_)
        return false;

    {
        const BgraImage image = duplication_->map();
        Finally unmap([this] { duplication_->unmap(); });
        converter_.convert(image, output_.width, output_.height, frame);
    }
    if (const std::optional<ScreenPoint> p = duplication_->pointer())
        drawPointer(frame, p->x, p->y, source_.width, source_.height);
    return true;
}

}  // namespace ov
