#include "media/test_pattern.hpp"

#include <algorithm>
#include <cstring>

namespace ov {

void renderTestPattern(RawFrame& frame, int32_t width, int32_t height, uint64_t n) {
    frame.resize(width, height);
    // Only the low 8 bits of 8 n + x matter, so the counter may grow without overflow.
    const uint32_t shift = uint32_t(n * 8);
    const size_t w = size_t(width);
    const size_t barStart = size_t((n % uint64_t(width)) * kTestPatternBarStep % uint64_t(width));
    const size_t barEnd = std::min(w, barStart + kTestPatternBarWidth);
    uint8_t* luma = frame.luma();
    for (size_t y = 0; y < size_t(height); ++y) {
        uint8_t* row = luma + y * w;
        for (size_t x = 0; x < w; ++x)
            row[x] = uint8_t(uint32_t(y) ^ (shift + uint32_t(x)));
        std::memset(row + barStart, kTestPatternBar, barEnd - barStart);
    }
    std::memset(frame.chroma(), kTestPatternChroma, w * size_t(height) / 2);
}

}  // namespace ov
