#pragma once
// Test and bench helper: which frame of the test pattern a decoded 1920 x 1080 picture shows,
// and how far its luma lies from that frame's (the codec's error).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "media/picture.hpp"
#include "media/test_pattern.hpp"

namespace programtest {

struct PatternMatch {
    uint32_t frame = 0;  // the frame number modulo the bar's period (160 frames at 1920)
    double meanError = std::numeric_limits<double>::max();  // mean |luma - pattern luma|
    double runnerUp = std::numeric_limits<double>::max();   // the same for the next best frame
};

// The luma a grey BGRA pixel was converted from (inverse of the viewer's limited-range
// conversion), and the luma of pattern frame n at (x, y) as the conversion can show it.
inline double lumaOf(const ov::Picture& p, int32_t x, int32_t y) {
    const uint8_t* px = p.pixels.data() + (size_t(y) * size_t(p.width) + size_t(x)) * 4;
    return 16.0 + px[1] * 219.0 / 255.0;
}
inline int patternLuma(int32_t width, int32_t x, int32_t y, uint32_t n) {
    const int32_t barStart = int32_t(uint64_t(n) * ov::kTestPatternBarStep % uint64_t(width));
    int v = int(uint8_t(uint32_t(y) ^ (n * 8 + uint32_t(x))));
    if (x >= barStart && x < barStart + ov::kTestPatternBarWidth)
        v = ov::kTestPatternBar;
    return std::clamp(v, 16, 235);
}

// Tries every frame of one bar period over a grid of sample pixels.
inline PatternMatch matchTestPattern(const ov::Picture& picture, int32_t step = 5) {
    PatternMatch best;
    if (picture.width <= 0 || picture.height <= 0)
        return best;
    const uint32_t period = uint32_t(picture.width / ov::kTestPatternBarStep);
    for (uint32_t n = 0; n < period; ++n) {
        double sum = 0;
        size_t count = 0;
        for (int32_t y = 0; y < picture.height; y += step)
            for (int32_t x = 0; x < picture.width; x += step) {
                sum += std::abs(lumaOf(picture, x, y) - patternLuma(picture.width, x, y, n));
                ++count;
            }
        const double error = sum / double(count);
        if (error < best.meanError) {
            best.runnerUp = best.meanError;
            best.meanError = error;
            best.frame = n;
        } else if (error < best.runnerUp) {
            best.runnerUp = error;
        }
    }
    return best;
}

}  // namespace programtest
