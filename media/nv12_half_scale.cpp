#include "media/nv12_half_scale.hpp"

#include <algorithm>
#include <cstddef>

namespace ov {

namespace {

constexpr int32_t kMinSide = 2;
constexpr int32_t kSmallSide = 4;  // below this, the 2 x 2 blocks run off the picture

// The rounded mean of a, b, c and d; the sum stays below 1024.
inline uint8_t mean4(unsigned a, unsigned b, unsigned c, unsigned d) {
    return uint8_t((a + b + c + d + 2) >> 2);
}

// A side below kSmallSide (only 2 can be) is not halved: its samples are averaged along the
// other side only. Without kSmall the steps are constants and the loops plain enough for the
// compiler to vectorize.
template <bool kSmall>
void halve(const RawFrame& in, RawFrame& out) {
    const int32_t sx = kSmall && in.width < kSmallSide ? 1 : 2;
    const int32_t sy = kSmall && in.height < kSmallSide ? 1 : 2;
    // Sizes in locals: the byte stores could otherwise alias them and stop vectorizing.
    const int32_t w = out.width;
    const int32_t h = out.height;
    const size_t inStride = size_t(in.width);
    const size_t outStride = size_t(w);

    const uint8_t* src = in.luma();
    uint8_t* dst = out.luma();
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* r0 = src + size_t(sy * y) * inStride;
        const uint8_t* r1 = src + size_t(sy * y + sy - 1) * inStride;
        uint8_t* o = dst + size_t(y) * outStride;
        for (int32_t x = 0; x < w; ++x) {
            const int32_t x0 = sx * x;
            const int32_t x1 = sx * x + sx - 1;
            o[x] = mean4(r0[x0], r0[x1], r1[x0], r1[x1]);
        }
    }

    // Chroma: width / 2 U, V pairs a row, height / 2 rows, in and out alike.
    const uint8_t* csrc = in.chroma();
    uint8_t* cdst = out.chroma();
    for (int32_t y = 0; y < h / 2; ++y) {
        const uint8_t* r0 = csrc + size_t(sy * y) * inStride;
        const uint8_t* r1 = csrc + size_t(sy * y + sy - 1) * inStride;
        uint8_t* o = cdst + size_t(y) * outStride;
        for (int32_t x = 0; x < w / 2; ++x) {
            const size_t p0 = size_t(sx * x) * 2;
            const size_t p1 = size_t(sx * x + sx - 1) * 2;
            o[2 * x] = mean4(r0[p0], r0[p1], r1[p0], r1[p1]);
            o[2 * x + 1] = mean4(r0[p0 + 1], r0[p1 + 1], r1[p0 + 1], r1[p1 + 1]);
        }
    }
}

}  // namespace

int32_t halvedSide(int32_t side) {
    return std::max(kMinSide, (side / 2) & ~1);
}

void halveNv12(const RawFrame& in, RawFrame& out) {
    out.resize(halvedSide(in.width), halvedSide(in.height));
    if (in.width < kSmallSide || in.height < kSmallSide)
        halve<true>(in, out);
    else
        halve<false>(in, out);
}

}  // namespace ov
