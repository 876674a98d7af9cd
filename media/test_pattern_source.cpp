#include "media/test_pattern_source.hpp"

#include <chrono>
#include <thread>

#include "media/test_pattern.hpp"

namespace ov {

TestPatternSource::TestPatternSource(int32_t width, int32_t height)
    : width_(width), height_(height) {}

bool TestPatternSource::acquire(int timeoutMs, RawFrame& frame) {
    if (timeoutMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
    renderTestPattern(frame, width_, height_, counter_++);
    return true;
}

}  // namespace ov
