#pragma once
// The generated moving picture sent instead of the screen in synthetic mode.

#include <cstdint>

#include "media/raw_frame.hpp"

namespace ov {

constexpr int32_t kTestPatternBarWidth = 40;  // columns of the white bar
constexpr int32_t kTestPatternBarStep = 12;   // columns the bar moves per frame
constexpr uint8_t kTestPatternBar = 235;      // luma of the bar
constexpr uint8_t kTestPatternChroma = 128;   // every chroma byte: grey

// Fills frame with frame n of the pattern at width x height: luma (y XOR (8 n + x)) mod 256,
// grey chroma, and a white bar of 40 columns from column (12 n) mod width, cut at the right.
void renderTestPattern(RawFrame& frame, int32_t width, int32_t height, uint64_t n);

}  // namespace ov
