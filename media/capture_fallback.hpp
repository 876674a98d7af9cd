#pragma once
// A screen source that prefers one way of capturing (desktop duplication) and falls back to
// another (GDI) while the first cannot run: in a remote session, on a machine whose graphics
// cannot duplicate, while another program holds the duplication or the desktop is a secure
// one. The preferred way is tried again after 1 s, then with pauses doubling up to 16 s, and
// takes over again as soon as it opens. Each switch starts a new decode chain.
//
// Threads: the one that created it (the host's pipeline thread).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "media/frame_source.hpp"

namespace ov {

constexpr int64_t kPreferredRetryFirstMs = 1000;
constexpr int64_t kPreferredRetryMaxMs = 16000;

struct CapturePaths {
    // Opens the preferred source on display (none: the platform's default). Throws
    // std::runtime_error when it cannot be had.
    std::function<std::unique_ptr<FrameSource>(std::optional<uint32_t> display)> openPreferred;
    // Whether an open preferred source has lost its screen, for now or for good; it is then
    // given up for the fallback. Asked right after opening and after each acquire.
    std::function<bool(FrameSource& preferred)> preferredLost;
    // Opens the fallback source the same way; throws std::runtime_error when it cannot.
    std::function<std::unique_ptr<FrameSource>(std::optional<uint32_t> display)> openFallback;
    std::function<int64_t()> nowMs;  // a steady clock, for the retries
    // One line a switch, naming the way that runs now and why (without prefix or line end).
    std::function<void(const std::string& line)> debug;
    std::string preferredName = "desktop duplication";
    std::string fallbackName = "GDI";
};

class CaptureFallback : public FrameSource {
  public:
    // Opens the preferred source, else the fallback. Throws std::runtime_error with both
    // failures' texts ("<preferred>; <fallback name>: <fallback>") when neither opens.
    explicit CaptureFallback(CapturePaths paths);

    int32_t width() const override { return active_->width(); }
    int32_t height() const override { return active_->height(); }
    // On the fallback, first tries the preferred source again when its pause has passed;
    // then acquires from the source that runs. A preferred source that lost its screen is
    // replaced by the fallback (false, and the next picture starts a new chain).
    bool acquire(int timeoutMs, RawFrame& frame) override;
    bool takeKeyframeWish() override;

    DisplayAreas displays() override { return active_->displays(); }
    uint32_t currentDisplay() const override { return active_->currentDisplay(); }
    // Opens the way that runs again on the display at index (a display of displays(); false,
    // with nothing changed, for any other); a later switch opens the other way on it too.
    // The next picture starts a new chain.
    bool selectDisplay(uint32_t index) override;

    bool onFallback() const { return onFallback_; }

  private:
    // The fallback in place of the preferred source; throws when it cannot open either.
    void fallBack(const std::string& why);
    void retryPreferred();
    // The preferred source, opened and not lost; none (and why not) otherwise.
    std::unique_ptr<FrameSource> tryPreferred(std::string& why);

    CapturePaths paths_;
    std::unique_ptr<FrameSource> active_;
    bool onFallback_ = false;
    bool keyframeWish_ = false;
    std::optional<uint32_t> display_;  // what a client chose
    int64_t nextRetryMs_ = 0;
    int64_t retryPauseMs_ = kPreferredRetryFirstMs;
};

}  // namespace ov
