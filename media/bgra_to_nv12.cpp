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
    columns_.build(image.width, width);

    const color::BgraRowPairFn rowPair = color::bgraRowPair(kernel_);
    const bool gather = !columns_.identity();
    const bool fastGather = kernel_ == color::Kernel::Avx2;
    const size_t rowBytes = size_t(width) * 4;
    if (gather)
        rows_.resize(2 * rowBytes);

    uint8_t* luma = frame.luma();
    uint8_t* chroma = frame.chroma();
    for (int32_t y = 0; y < height; y += 2) {
        const int32_t r0 = sourceRow(y, image.height, height);
        const int32_t r1 = sourceRow(y + 1, image.height, height);
        const uint8_t* row0 = image.pixels + size_t(r0) * image.pitch;
        const uint8_t* row1 = image.pixels + size_t(r1) * image.pitch;
        if (gather) {
            uint8_t* g0 = rows_.data();
            uint8_t* g1 = g0 + rowBytes;
            const auto pick = fastGather ? color::gatherRowAvx2 : color::gatherRowScalar;
            pick(row0, columns_, g0);
            if (r1 == r0)
                g1 = g0;  // upscaled rows repeat
            else
                pick(row1, columns_, g1);
            row0 = g0;
            row1 = g1;
        }
        rowPair(row0, row1, width, luma + size_t(y) * size_t(width),
                luma + size_t(y + 1) * size_t(width), chroma + size_t(y / 2) * size_t(width));
    }
}

}  // namespace ov
