#include "media/win/duplication_capture.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "media/pointer_arrow.hpp"
#include "media/win/check_hr.hpp"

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

std::string hex(int32_t code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(uint32_t(code)));
    return text;
}

}  // namespace

bool screenMayComeBack(int32_t code) {
    switch (code) {
        case E_ACCESSDENIED:          // the secure desktop (UAC, Ctrl+Alt+Del, lock)
        case DXGI_ERROR_ACCESS_LOST:  // a desktop switch or mode change
        case DXGI_ERROR_UNSUPPORTED:  // a desktop between switches
        case DXGI_ERROR_SESSION_DISCONNECTED:
        case DXGI_ERROR_NOT_CURRENTLY_AVAILABLE:  // every duplication taken
        case DXGI_ERROR_NOT_FOUND:                // the output went away
        case DXGI_ERROR_DEVICE_REMOVED:           // a driver update or GPU switch
        case DXGI_ERROR_DEVICE_RESET:
        case DXGI_ERROR_INVALID_CALL:  // a duplication gone stale
            return true;
        default:
            return false;
    }
}

DuplicationCapture::DuplicationCapture(std::unique_ptr<DesktopDuplication> duplication,
                                       int32_t maxWidth)
    : duplication_(std::move(duplication)), maxWidth_(maxWidth) {
    tryOpen();
}

bool DuplicationCapture::tryOpen() {
    haveImage_ = false;
    DuplicationDesc desc;
    try {
        desc = duplication_->open();
    } catch (const HrError& e) {
        if (!screenMayComeBack(e.code()))
            throw;
        loseScreen("cannot be duplicated now", e.what());
        return false;
    }
    const std::optional<Rotation> rotation = rotationFromMode(desc.rotation);
    if (!rotation) {
        loseScreen("has an unknown rotation " + std::to_string(desc.rotation),
                   "Desktop rotation unknown (" + std::to_string(desc.rotation) + ")");
        return false;
    }
    if (desc.size.width < 2 || desc.size.height < 2) {
        const std::string size =
            std::to_string(desc.size.width) + "x" + std::to_string(desc.size.height);
        loseScreen("is " + size, "Desktop size unusable (" + size + ")");
        return false;
    }
    const bool wasLost = lostSinceMs_.has_value();
    lostSinceMs_.reset();
    reopenPauseMs_ = kReopenPauseMs;
    image_ = desc.size;
    rotation_ = *rotation;
    origin_ = desc.origin;
    source_ = uprightSize(image_, rotation_);
    output_ = outputSize(source_.width, source_.height, maxWidth_);
    if (wasLost) {
        keyframeWish_ = true;
        duplication_->debug("screen available again, " + std::to_string(source_.width) + "x" +
                            std::to_string(source_.height));
    }
    return true;
}

void DuplicationCapture::loseScreen(const std::string& why, const std::string& failureText) {
    const int64_t now = duplication_->nowMs();
    if (!lostSinceMs_) {
        lostSinceMs_ = now;
        reopenPauseMs_ = kReopenPauseMs;
    } else {
        reopenPauseMs_ = std::min(reopenPauseMs_ * 2, kReopenPauseMaxMs);
    }
    if (failureText != lostText_ || now == *lostSinceMs_)
        duplication_->debug("screen " + why + ": " + failureText + ", retrying for up to " +
                            std::to_string(kScreenLostLimitMs / 1000) + " s");
    lostText_ = failureText;
    nextReopenMs_ = now + reopenPauseMs_;
}

bool DuplicationCapture::retryLost(int timeoutMs) {
    const int64_t now = duplication_->nowMs();
    if (now < nextReopenMs_) {
        duplication_->pause(int(std::min<int64_t>(timeoutMs, nextReopenMs_ - now)));
        return false;
    }
    if (now - *lostSinceMs_ >= kScreenLostLimitMs) {
        duplication_->debug("screen lost for " + std::to_string(kScreenLostLimitMs / 1000) +
                            " s, giving up: " + lostText_);
        throw std::runtime_error(lostText_);
    }
    return tryOpen();
}

bool DuplicationCapture::takeKeyframeWish() {
    return std::exchange(keyframeWish_, false);
}

bool DuplicationCapture::acquire(int timeoutMs, RawFrame& frame) {
    if (lostSinceMs_) {
        // The reopen that works gives nothing yet: its first image comes with the next call.
        retryLost(timeoutMs);
        return false;
    }
    bool imageChanged = false;
    const int32_t result = duplication_->acquireFrame(timeoutMs, imageChanged);
    if (result == kDxgiWaitTimeout)
        return false;
    if (result == kDxgiAccessLost || result == kDxgiInvalidCall) {
        loseScreen("lost", "AcquireNextFrame gave " + hex(result));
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
        converter_.convert(turnUpright(image, rotation_, upright_), output_.width, output_.height,
                           frame);
    }
    if (const std::optional<ScreenPoint> p = duplication_->pointer())
        drawPointer(frame, p->x - origin_.x, p->y - origin_.y, source_.width, source_.height);
    return true;
}

}  // namespace ov
