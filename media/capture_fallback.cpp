#include "media/capture_fallback.hpp"

#include "media/display_choice.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace ov {

CaptureFallback::CaptureFallback(CapturePaths paths) : paths_(std::move(paths)) {
    std::string why;
    active_ = tryPreferred(why);
    if (active_)
        paths_.debug("capture: " + paths_.preferredName);
    else
        fallBack(why);
}

std::unique_ptr<FrameSource> CaptureFallback::tryPreferred(std::string& why) {
    std::unique_ptr<FrameSource> preferred;
    try {
        preferred = paths_.openPreferred(display_);
    } catch (const std::exception& e) {
        why = e.what();
        return nullptr;
    }
    if (paths_.preferredLost(*preferred)) {
        why = "the screen cannot be had that way now";
        return nullptr;
    }
    return preferred;
}

void CaptureFallback::fallBack(const std::string& why) {
    active_.reset();  // the preferred source's resources go before the fallback takes its own
    try {
        active_ = paths_.openFallback(display_);
    } catch (const std::exception& e) {
        throw std::runtime_error(why + "; " + paths_.fallbackName + ": " + e.what());
    }
    onFallback_ = true;
    keyframeWish_ = true;
    nextRetryMs_ = paths_.nowMs() + retryPauseMs_;
    paths_.debug("capture: " + paths_.fallbackName + " (" + paths_.preferredName + ": " + why +
                 "; retrying after " + std::to_string(retryPauseMs_) + " ms)");
}

void CaptureFallback::retryPreferred() {
    std::string why;
    std::unique_ptr<FrameSource> preferred = tryPreferred(why);
    if (!preferred) {
        retryPauseMs_ = std::min(retryPauseMs_ * 2, kPreferredRetryMaxMs);
        nextRetryMs_ = paths_.nowMs() + retryPauseMs_;
        return;
    }
    active_ = std::move(preferred);
    onFallback_ = false;
    keyframeWish_ = true;
    retryPauseMs_ = kPreferredRetryFirstMs;
    paths_.debug("capture: " + paths_.preferredName + " again");
}

bool CaptureFallback::acquire(int timeoutMs, RawFrame& frame) {
    if (onFallback_ && paths_.nowMs() >= nextRetryMs_)
        retryPreferred();
    const bool got = active_->acquire(timeoutMs, frame);
    if (!onFallback_ && paths_.preferredLost(*active_)) {
        fallBack("lost the screen");
        return false;
    }
    return got;
}

bool CaptureFallback::takeKeyframeWish() {
    const bool own = std::exchange(keyframeWish_, false);
    return active_->takeKeyframeWish() || own;
}

bool CaptureFallback::selectDisplay(uint32_t index) {
    if (!validDisplayChoice(index, active_->displays().size()))
        return false;
    display_ = index;
    // The way that runs opens again on the chosen display: duplication is bound to one output
    // when it opens. Should the preferred way fail on it, the fallback takes over.
    if (onFallback_) {
        active_.reset();
        active_ = paths_.openFallback(display_);
        keyframeWish_ = true;
        return true;
    }
    std::string why;
    active_.reset();
    active_ = tryPreferred(why);
    if (active_)
        keyframeWish_ = true;
    else
        fallBack(why);
    return true;
}

}  // namespace ov
