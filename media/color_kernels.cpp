// The scalar reference kernels, the column map and the choice of kernel.

#include "media/color_kernels.hpp"

#include <algorithm>
#include <cstring>

namespace ov::color {

namespace {

// The three weights add up to 220, so the result runs from 16 for black to 235 for white ((220 *
// 255 + 128) >> 8 = 219, plus 16) and fits a byte without clamping.
inline uint8_t lumaOf(const uint8_t* p) {
    return uint8_t(((47 * p[2] + 157 * p[1] + 16 * p[0] + 128) >> 8) + 16);
}

inline uint8_t clampByte(int v) {
    return uint8_t(std::min(std::max(v, 0), 255));
}

}  // namespace

BgraRowPairFn bgraRowPair(Kernel kernel) {
    switch (kernel) {
        case Kernel::Sse2:
            return bgraRowPairSse2;
        case Kernel::Avx2:
        // Both levels share the AVX2 kernel; no separate AVX-512 one is chosen here.
        case Kernel::Avx512:
            return bgraRowPairAvx2;
        case Kernel::Scalar:
            break;
    }
    return bgraRowPairScalar;
}

Nv12RowFn nv12Row(Kernel kernel) {
    switch (kernel) {
        case Kernel::Sse2:
            return nv12RowSse2;
        case Kernel::Avx2:
        case Kernel::Avx512:
            return nv12RowAvx2;
        case Kernel::Scalar:
            break;
    }
    return nv12RowScalar;
}

void bgraRowPairScalar(const uint8_t* row0, const uint8_t* row1, int32_t width, uint8_t* y0,
                       uint8_t* y1, uint8_t* uv) {
    // Output is written in whole pairs of columns: an odd last column would be left untouched,
    // which is why width must be even.
    for (int32_t x = 0; x + 1 < width; x += 2) {
        const uint8_t* p00 = row0 + 4 * x;
        const uint8_t* p01 = p00 + 4;
        const uint8_t* p10 = row1 + 4 * x;
        const uint8_t* p11 = p10 + 4;
        y0[x] = lumaOf(p00);
        y0[x + 1] = lumaOf(p01);
        y1[x] = lumaOf(p10);
        y1[x + 1] = lumaOf(p11);
        // The mean is truncated, not rounded: 255, 255, 255, 254 sum to 1019 and give 254. A
        // vector kernel has to drop the same fraction to match byte for byte.
        const int b = (p00[0] + p01[0] + p10[0] + p11[0]) >> 2;
        const int g = (p00[1] + p01[1] + p10[1] + p11[1]) >> 2;
        const int r = (p00[2] + p01[2] + p10[2] + p11[2]) >> 2;
        // Arithmetic shifts: the sums before them may be negative.
        uv[x] = uint8_t(((-26 * r - 87 * g + 112 * b + 128) >> 8) + 128);
        // V's weights cancel out, so grey gives exactly 128; pure red gives ((28560 + 128) >> 8) +
        // 128 = 240, still within a byte.
        uv[x + 1] = uint8_t(((112 * r - 102 * g - 10 * b + 128) >> 8) + 128);
    }
}

namespace {

// d and e are the chroma bytes less 128. Luma 235 with neutral chroma gives (219 * 298 + 128) >> 8
// = 255, while luma 255 gives 278, and luma below 16 goes negative, hence the clamps.
inline void bgraPixel(int y, int d, int e, uint8_t* p) {
    const int c = (y - 16) * 298;
    p[0] = clampByte((c + 541 * d + 128) >> 8);
    p[1] = clampByte((c - 55 * d - 136 * e + 128) >> 8);
    p[2] = clampByte((c + 459 * e + 128) >> 8);
    p[3] = 255;
}

}  // namespace

void nv12RowScalar(const uint8_t* luma, const uint8_t* chroma, int32_t width, uint8_t* bgra) {
    // Pixel pairs share one chroma sample; an odd last pixel uses the pair at its column.
    int32_t x = 0;
    for (; x + 1 < width; x += 2) {
        const int d = chroma[x] - 128;
        const int e = chroma[x + 1] - 128;
        bgraPixel(luma[x], d, e, bgra + 4 * x);
        bgraPixel(luma[x + 1], d, e, bgra + 4 * x + 4);
    }
    // x is even here, so x and x + 1 index a whole U, V pair. At width 5 this reads chroma[4] and
    // chroma[5], so the chroma row must hold width + 1 bytes.
    if (x < width)
        bgraPixel(luma[x], chroma[x] - 128, chroma[x + 1] - 128, bgra + 4 * x);
}

void ColumnMap::build(int32_t srcWidth, int32_t width) {
    sourceWidth = srcWidth;
    columns.resize(size_t(width));
    // The product is taken in 64 bits before dividing. Scaling 1920 to 1280 columns picks 0, 1, 3,
    // 4, 6 and so on.
    for (int32_t x = 0; x < width; ++x)
        columns[size_t(x)] =
            int32_t(std::min<int64_t>(int64_t(x) * srcWidth / width, srcWidth - 1));

    // A group qualifies while its pixels fit one 16-pixel window that lies inside the row.
    offsets.resize(size_t(width / kGroup) * kGroup);
    fastGroups = 0;
    for (int32_t g = 0; g < width / kGroup; ++g) {
        const int32_t first = columns[size_t(g * kGroup)];
        // Columns never decrease, so first and last bound the group. Halving spans 14 columns and
        // fits; a third of the width spans 21 and does not. At 1920 to 1920, group 239 starts at
        // 1912 and its window would end at 1928, so fastGroups stays 239.
        const int32_t last = columns[size_t(g * kGroup + kGroup - 1)];
        if (last - first >= kWindow || first + kWindow > srcWidth)
            break;
        for (int32_t j = 0; j < kGroup; ++j)
            offsets[size_t(g * kGroup + j)] = columns[size_t(g * kGroup + j)] - first;
        // Counted only once the group's offsets are filled; entries past fastGroups may be left
        // over from an earlier build and must not be used.
        fastGroups = g + 1;
    }
}

// With equal widths the division gives back x itself, so every column maps to its own index.
bool ColumnMap::identity() const {
    return sourceWidth == int32_t(columns.size());
}

namespace {

// Picks both rows' mapped pixels into scratch, then converts them as contiguous rows.
void gatherThenConvert(BgraRowPairFn rowPair, const uint8_t* source0, const uint8_t* source1,
                       const ColumnMap& map, uint8_t* y0, uint8_t* y1, uint8_t* uv,
                       uint8_t* scratch) {
    const size_t width = map.columns.size();
    uint8_t* g0 = scratch;
    // The second row follows directly after the first, 4 * width bytes each, which accounts for
    // the scratch size callers must supply.
    uint8_t* g1 = scratch + 4 * width;
    for (size_t x = 0; x < width; ++x) {
        std::memcpy(g0 + 4 * x, source0 + 4 * size_t(map.columns[x]), 4);
        std::memcpy(g1 + 4 * x, source1 + 4 * size_t(map.columns[x]), 4);
    }
    rowPair(g0, g1, int32_t(width), y0, y1, uv);
}

}  // namespace

BgraMappedRowPairFn bgraMappedRowPair(Kernel kernel) {
    switch (kernel) {
        case Kernel::Sse2:
            return bgraRowPairMappedSse2;
        case Kernel::Avx2:
        case Kernel::Avx512:
            return bgraRowPairMappedAvx2;
        case Kernel::Scalar:
            break;
    }
    return bgraRowPairMappedScalar;
}

void bgraRowPairMappedScalar(const uint8_t* source0, const uint8_t* source1, const ColumnMap& map,
                             uint8_t* y0, uint8_t* y1, uint8_t* uv, uint8_t* scratch) {
    gatherThenConvert(bgraRowPairScalar, source0, source1, map, y0, y1, uv, scratch);
}

// Only the conversion is vectorised; the pixels are still picked one at a time.
void bgraRowPairMappedSse2(const uint8_t* source0, const uint8_t* source1, const ColumnMap& map,
                           uint8_t* y0, uint8_t* y1, uint8_t* uv, uint8_t* scratch) {
    gatherThenConvert(bgraRowPairSse2, source0, source1, map, y0, y1, uv, scratch);
}

}  // namespace ov::color
