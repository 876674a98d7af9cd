#pragma once
// The mouse pointer drawn into captured frames: a fixed black-and-white arrow in the luma
// plane, unscaled, whatever the real pointer shape.

#include <array>
#include <cstdint>
#include <string_view>

#include "media/raw_frame.hpp"

namespace ov {

constexpr uint8_t kArrowBlack = 16;   // "X"
constexpr uint8_t kArrowWhite = 235;  // "."; a space leaves the pixel as it is

constexpr std::array<std::string_view, 17> kPointerArrow = {
    "X",        "XX",       "X.X",       "X..X",       "X...X",      "X....X",
    "X.....X",  "X......X", "X.......X", "X........X", "X.....XXXX", "X..X..X",
    "X.X X..X", "XX  X..X", "X    X..X", "     X..X",  "      XX",
};

// Draws the arrow with its top-left corner at frame pixel (x0, y0); pixels outside the frame
// are skipped.
void drawPointerArrow(RawFrame& frame, int64_t x0, int64_t y0);

// Draws the arrow for a pointer at screen position (x, y) of a sourceWidth x sourceHeight
// screen, scaled to the frame's size: x0 = x * width / sourceWidth, truncated.
void drawPointer(RawFrame& frame, int64_t x, int64_t y, int32_t sourceWidth, int32_t sourceHeight);

}  // namespace ov
