#pragma once
// Conversion of decoded BT.709 limited-range pictures (NV12 or planar 4:2:0) into the BGRA
// pictures a viewer paints. Integer-only; every kernel gives the same bytes.

#include <cstddef>
#include <cstdint>
#include <span>

#include "media/color_kernels.hpp"
#include "media/picture.hpp"

namespace ov {

// Borrowed NV12 planes. The chroma row of luma row y is chroma + (y / 2) * chromaStride and
// holds width rounded up to even bytes of U, V pairs.
struct Nv12Image {
    const uint8_t* luma = nullptr;
    size_t lumaStride = 0;
    const uint8_t* chroma = nullptr;
    size_t chromaStride = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// Borrowed planar 4:2:0 planes, as software H.264 decoders return them.
struct I420Image {
    const uint8_t* luma = nullptr;
    size_t lumaStride = 0;
    const uint8_t* u = nullptr;
    size_t uStride = 0;
    const uint8_t* v = nullptr;
    size_t vStride = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// Both resize picture to the image's size first.
void nv12ToBgra(const Nv12Image& image, Picture& picture, color::Kernel kernel = color::best());
void i420ToBgra(const I420Image& image, Picture& picture, color::Kernel kernel = color::best());

// A decoder's locked output buffer: codedHeight luma rows of stride bytes, then the chroma
// rows at the same stride. Converts its top-left width x height; false, with picture
// unchanged, when the sizes are not positive or the buffer is too short for them.
bool nv12BufferToBgra(std::span<const uint8_t> buffer, size_t stride, int32_t codedHeight,
                      int32_t width, int32_t height, Picture& picture,
                      color::Kernel kernel = color::best());

}  // namespace ov
