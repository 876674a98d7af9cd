#include "media/bgra_to_nv12.hpp"

#include <algorithm>
#include <cassert>

namespace ov {

namespace {

int32_t sourceRow(int32_t y, int32_t sourceHeight, int32_t height) {
    return int32_t(std::min<int64_t>(int64_t(y) * sourceHeight / height, sourceHeight - 1));
}

}  // namespace

BgraToNv12::BgraToNv12(color::Kernel kernel) : kernel_(kernel) {}

void BgraToNv12::convert(const BgraImage& image, int32_t width, int32_t height, RawFrame& frame) {
    assert(width >= 2 && height >= 2 && width % 2 == 0 && height % 2 == 0);
    assert(image.width >= 1 && image.height >= 1);
    frame.resize(width, height);
    if (columns_.sourceWidth != image.width || columns_.columns.size() != size_t(width))
        columns_.build(image.width, width);  // the same sizes frame after frame: built once

    const color::BgraRowPairFn rowPair = color::bgraRowPair(kernel_);
    const color::BgraMappedRowPairFn mappedRowPair = color::bgraMappedRowPair(kernel_);
    const bool mapped = !columns_.identity();
    if (mapped)
        scratch_.resize(8 * size_t(width));

    uint8_t* luma = frame.luma();
    uint8_t* chroma = frame.chroma();
    for (int32_t y = 0; y < height; y += 2) {
        const uint8_t* row0 =
            image.pixels + size_t(sourceRow(y, image.height, height)) * image.pitch;
        const uint8_t* row1 =
            image.pixels + size_t(sourceRow(y + 1, image.height, height)) * image.pitch;
        uint8_t* y0 = luma + size_t(y) * size_t(width);
        uint8_t* y1 = y0 + size_t(width);
        uint8_t* uv = chroma + size_t(y / 2) * size_t(width);
        if (mapped)
            mappedRowPair(row0, row1, columns_, y0, y1, uv, scratch_.data());
        else
            rowPair(row0, row1, width, y0, y1, uv);
    }
}

}  // namespace ov
