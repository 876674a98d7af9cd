#pragma once
// Conversion of a 32-bit BGRA screen image into a BT.709 limited-range NV12 frame, scaled by
// nearest neighbour. Integer-only; every kernel gives the same bytes.

#include <cstddef>
#include <cstdint>

#include "media/color_kernels.hpp"
#include "media/raw_frame.hpp"

namespace ov {

// A borrowed BGRA image: height rows of width pixels, each row starting pitch bytes after
// the one before.
struct BgraImage {
    const uint8_t* pixels = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    size_t pitch = 0;
};

// Keeps the column map and the row buffers of the scaled path from frame to frame. One
// converter per thread.
class BgraToNv12 {
  public:
    explicit BgraToNv12(color::Kernel kernel = color::best());

    // Fills frame with the image scaled to width x height (both even, at least 2): output
    // pixel (x, y) comes from source column min(x * S_w / width, S_w - 1) and row
    // min(y * S_h / height, S_h - 1); each 2 x 2 block shares the chroma of its four pixels.
    void convert(const BgraImage& image, int32_t width, int32_t height, RawFrame& frame);

  private:
    color::Kernel kernel_;
    color::ColumnMap columns_;
    Bytes scratch_;  // picked source pixels when the width is scaled
};

}  // namespace ov
