#pragma once
// The NV12 picture handed from a frame source to a video encoder.

#include <cstddef>
#include <cstdint>

#include "wire/byte_codec.hpp"

namespace ov {

// width and height are even and at least 2. data holds the luma plane (width * height bytes,
// rows without gaps), then height / 2 rows of width bytes of interleaved U, V pairs. Fills
// resize data to the exact size and reuse it from frame to frame.
struct RawFrame {
    int32_t width = 0;
    int32_t height = 0;
    Bytes data;

    // Sets the size and resizes data to width * height * 3 / 2 bytes.
    void resize(int32_t w, int32_t h) {
        width = w;
        height = h;
        data.resize(byteSize(w, h));
    }
    uint8_t* luma() { return data.data(); }
    const uint8_t* luma() const { return data.data(); }
    uint8_t* chroma() { return data.data() + size_t(width) * size_t(height); }
    const uint8_t* chroma() const { return data.data() + size_t(width) * size_t(height); }

    static size_t byteSize(int32_t w, int32_t h) { return size_t(w) * size_t(h) * 3 / 2; }
};

}  // namespace ov
