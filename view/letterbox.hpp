#pragma once
// Where the remote picture sits in the viewer's client area (scaled to fit, centred, black
// bands on two sides), and the cursor's place in it as fractions of the picture. The window
// paints with the rectangle and forwards clicks with the point, so both agree. Pure functions.

#include <cstdint>

namespace ov {

struct PictureRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool operator==(const PictureRect&) const = default;
};

struct PicturePoint {
    float x = 0;  // 0.0 left edge .. 1.0 right edge
    float y = 0;  // 0.0 top edge .. 1.0 bottom edge
};

// The rectangle of a pictureWidth x pictureHeight picture in a clientWidth x clientHeight
// area; the whole area while there is no picture yet (a size of 0).
PictureRect letterboxRect(int32_t clientWidth, int32_t clientHeight, int32_t pictureWidth,
                          int32_t pictureHeight);

// A cursor position of the client area relative to the picture, clamped to [0, 1], so a click
// on a band lands on the nearest picture edge.
PicturePoint pictureFraction(const PictureRect& picture, int32_t cursorX, int32_t cursorY);

}  // namespace ov
