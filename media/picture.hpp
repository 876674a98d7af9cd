#pragma once
// A decoded picture ready for painting: 32-bit BGRA, top-down.

#include <cstdint>
#include <utility>

#include "wire/byte_codec.hpp"

namespace ov {

constexpr size_t kBgraBytesPerPixel = 4;

// pixels holds width * height * 4 bytes, rows top to bottom without gaps, each pixel the
// bytes B, G, R, A with A = 255. Both sizes are 0 before the first picture.
struct Picture {
    Bytes pixels;
    int32_t width = 0;
    int32_t height = 0;

    void resize(int32_t w, int32_t h) {
        width = w;
        height = h;
        pixels.resize(size_t(w) * size_t(h) * kBgraBytesPerPixel);
    }
    void swap(Picture& other) noexcept {
        pixels.swap(other.pixels);
        std::swap(width, other.width);
        std::swap(height, other.height);
    }
};

}  // namespace ov
