#include "app/paced_test_pattern.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/steady_clock.hpp"
#include "media/test_pattern.hpp"

PacedTestPattern::PacedTestPattern(int32_t width, int32_t height, int32_t frameRate)
    : width_(width), height_(height), periodNs_(1'000'000'000 / std::max(frameRate, 1)) {}

bool PacedTestPattern::acquire(int timeoutMs, ov::RawFrame& frame) {
    const int64_t start = ov::steadyNowNs();
    if (nextSlot_ == 0 || start - nextSlot_ > periodNs_)
        nextSlot_ = start;
    const int64_t wakeAt = std::min(nextSlot_, start + int64_t(std::max(timeoutMs, 0)) * 1'000'000);
    if (wakeAt > start)
        std::this_thread::sleep_for(std::chrono::nanoseconds(wakeAt - start));
    nextSlot_ += periodNs_;
    ov::renderTestPattern(frame, width_, height_, counter_++);
    return true;
}
