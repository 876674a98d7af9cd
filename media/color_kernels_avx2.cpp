// Thirty-two pixels at a time with AVX2: each 128-bit lane does the SSE2 computation on its
// own pixels, and a final permute puts the lanes' results back in pixel order. Compiled for
// AVX2 per function, so the rest of the program keeps the baseline instruction set.

#include "media/color_kernels.hpp"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#define OV_AVX2 __attribute__((target("avx2")))

namespace ov::color {

namespace {

constexpr int32_t kStep = 32;

OV_AVX2 inline __m256i pair16(int lo, int hi) {
    return _mm256_set1_epi32(int32_t(uint32_t(uint16_t(lo)) | uint32_t(uint16_t(hi)) << 16));
}

OV_AVX2 inline __m256i load(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

OV_AVX2 inline void store(uint8_t* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// Packs 32 results of 32-bit lanes (each vector: 4 pixels in the low lane, the next 4 in the
// high lane) into 32 bytes in pixel order.
OV_AVX2 inline __m256i packInOrder(const __m256i v[4]) {
    const __m256i packed =
        _mm256_packus_epi16(_mm256_packs_epi32(v[0], v[1]), _mm256_packs_epi32(v[2], v[3]));
    return _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// The constants of the BGRA -> NV12 step, loaded once per row pair.
struct BgraConstants {
    __m256i lowBytes, lumaBR, lumaGA, lumaBias, chromaBR, chromaGA, chromaBias;

    OV_AVX2 BgraConstants()
        : lowBytes(_mm256_set1_epi16(0x00FF)),
          lumaBR(pair16(16, 47)),
          lumaGA(pair16(157, 0)),
          lumaBias(_mm256_set1_epi32(128 + (16 << 8))),
          chromaBR(_mm256_setr_epi16(112, -26, -10, 112, 112, -26, -10, 112, 112, -26, -10, 112,
                                     112, -26, -10, 112)),
          chromaGA(_mm256_setr_epi16(-87, 0, -102, 0, -87, 0, -102, 0, -87, 0, -102, 0, -87, 0,
                                     -102, 0)),
          chromaBias(_mm256_set1_epi32(128 + (128 << 8))) {}
};

// 32 output columns of two rows from four vectors of 8 pixels per row (the SSE2 kernel's
// lanes, per 128-bit half).
OV_AVX2 inline void bgraStep(const BgraConstants& k, const __m256i a[4], const __m256i b[4],
                             uint8_t* y0, uint8_t* y1, uint8_t* uv) {
    __m256i luma0[4], luma1[4], chroma[4];
    for (int i = 0; i < 4; ++i) {
        const __m256i aBR = _mm256_and_si256(a[i], k.lowBytes);
        const __m256i aGA = _mm256_srli_epi16(a[i], 8);
        const __m256i bBR = _mm256_and_si256(b[i], k.lowBytes);
        const __m256i bGA = _mm256_srli_epi16(b[i], 8);
        luma0[i] =
            _mm256_srli_epi32(_mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(aBR, k.lumaBR),
                                                                _mm256_madd_epi16(aGA, k.lumaGA)),
                                               k.lumaBias),
                              8);
        luma1[i] =
            _mm256_srli_epi32(_mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(bBR, k.lumaBR),
                                                                _mm256_madd_epi16(bGA, k.lumaGA)),
                                               k.lumaBias),
                              8);
        __m256i sBR = _mm256_add_epi16(aBR, bBR);
        __m256i sGA = _mm256_add_epi16(aGA, bGA);
        sBR = _mm256_add_epi16(sBR, _mm256_shuffle_epi32(sBR, _MM_SHUFFLE(2, 3, 0, 1)));
        sGA = _mm256_add_epi16(sGA, _mm256_shuffle_epi32(sGA, _MM_SHUFFLE(2, 3, 0, 1)));
        sBR = _mm256_srli_epi16(sBR, 2);
        sGA = _mm256_srli_epi16(sGA, 2);
        chroma[i] =
            _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(sBR, k.chromaBR),
                                                                _mm256_madd_epi16(sGA, k.chromaGA)),
                                               k.chromaBias),
                              8);
    }
    store(y0, packInOrder(luma0));
    store(y1, packInOrder(luma1));
    store(uv, packInOrder(chroma));
}

// The 8 mapped pixels of group g: each picks one of the 16 window pixels, the low three bits
// of its offset choosing within a half, the fourth bit which half.
OV_AVX2 inline __m256i gatherGroup(const uint8_t* source, const ColumnMap& map, int32_t g) {
    const int32_t x = g * ColumnMap::kGroup;
    const uint8_t* window = source + 4 * size_t(map.columns[size_t(x)]);
    const __m256i offsets =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(map.offsets.data() + x));
    const __m256i lo = _mm256_permutevar8x32_epi32(load(window), offsets);
    const __m256i hi = _mm256_permutevar8x32_epi32(load(window + 32), offsets);
    return _mm256_blendv_epi8(lo, hi, _mm256_cmpgt_epi32(offsets, _mm256_set1_epi32(7)));
}

}  // namespace

OV_AVX2 void bgraRowPairAvx2(const uint8_t* row0, const uint8_t* row1, int32_t width, uint8_t* y0,
                             uint8_t* y1, uint8_t* uv) {
    const BgraConstants k;
    int32_t x = 0;
    for (; x + kStep <= width; x += kStep) {
        __m256i a[4], b[4];
        for (int i = 0; i < 4; ++i) {
            a[i] = load(row0 + 4 * (x + 8 * i));
            b[i] = load(row1 + 4 * (x + 8 * i));
        }
        bgraStep(k, a, b, y0 + x, y1 + x, uv + x);
    }
    bgraRowPairSse2(row0 + 4 * x, row1 + 4 * x, width - x, y0 + x, y1 + x, uv + x);
}

OV_AVX2 void bgraRowPairMappedAvx2(const uint8_t* source0, const uint8_t* source1,
                                   const ColumnMap& map, uint8_t* y0, uint8_t* y1, uint8_t* uv,
                                   uint8_t* scratch) {
    const BgraConstants k;
    const int32_t width = int32_t(map.columns.size());
    constexpr int32_t kGroups = kStep / ColumnMap::kGroup;
    int32_t x = 0;
    for (; x / ColumnMap::kGroup + kGroups <= map.fastGroups; x += kStep) {
        __m256i a[4], b[4];
        for (int i = 0; i < kGroups; ++i) {
            a[i] = gatherGroup(source0, map, x / ColumnMap::kGroup + i);
            b[i] = gatherGroup(source1, map, x / ColumnMap::kGroup + i);
        }
        bgraStep(k, a, b, y0 + x, y1 + x, uv + x);
    }
    // The last columns, whose windows would reach past the row, one pixel at a time.
    uint8_t* g0 = scratch;
    uint8_t* g1 = scratch + 4 * size_t(width - x);
    for (int32_t c = x; c < width; ++c) {
        std::memcpy(g0 + 4 * size_t(c - x), source0 + 4 * size_t(map.columns[size_t(c)]), 4);
        std::memcpy(g1 + 4 * size_t(c - x), source1 + 4 * size_t(map.columns[size_t(c)]), 4);
    }
    bgraRowPairSse2(g0, g1, width - x, y0 + x, y1 + x, uv + x);
}

OV_AVX2 void nv12RowAvx2(const uint8_t* luma, const uint8_t* chroma, int32_t width, uint8_t* bgra) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i one16 = _mm256_set1_epi16(1);
    const __m256i alpha = _mm256_set1_epi8(-1);
    const __m256i bias128 = _mm256_set1_epi16(128);
    const __m256i lumaTerm = pair16(298, 128 - 16 * 298);
    const __m256i terms[3] = {pair16(541, 0), pair16(-55, -136), pair16(0, 459)};

    int32_t x = 0;
    for (; x + kStep <= width; x += kStep) {
        // Lane 0 holds pixels 0-15 and their chroma, lane 1 pixels 16-31 and theirs.
        const __m256i y = load(luma + x);
        const __m256i c = load(chroma + x);
        const __m256i yLo = _mm256_unpacklo_epi8(y, zero);
        const __m256i yHi = _mm256_unpackhi_epi8(y, zero);
        const __m256i base[4] = {
            _mm256_madd_epi16(_mm256_unpacklo_epi16(yLo, one16), lumaTerm),
            _mm256_madd_epi16(_mm256_unpackhi_epi16(yLo, one16), lumaTerm),
            _mm256_madd_epi16(_mm256_unpacklo_epi16(yHi, one16), lumaTerm),
            _mm256_madd_epi16(_mm256_unpackhi_epi16(yHi, one16), lumaTerm),
        };
        const __m256i de[2] = {_mm256_sub_epi16(_mm256_unpacklo_epi8(c, zero), bias128),
                               _mm256_sub_epi16(_mm256_unpackhi_epi8(c, zero), bias128)};

        __m256i channel[3];
        for (int ch = 0; ch < 3; ++ch) {
            __m256i v[4];
            for (int h = 0; h < 2; ++h) {
                const __m256i t = _mm256_madd_epi16(de[h], terms[ch]);
                v[2 * h] = _mm256_srai_epi32(
                    _mm256_add_epi32(base[2 * h], _mm256_unpacklo_epi32(t, t)), 8);
                v[2 * h + 1] = _mm256_srai_epi32(
                    _mm256_add_epi32(base[2 * h + 1], _mm256_unpackhi_epi32(t, t)), 8);
            }
            channel[ch] =
                _mm256_packus_epi16(_mm256_packs_epi32(v[0], v[1]), _mm256_packs_epi32(v[2], v[3]));
        }
        const __m256i bgLo = _mm256_unpacklo_epi8(channel[0], channel[1]);
        const __m256i bgHi = _mm256_unpackhi_epi8(channel[0], channel[1]);
        const __m256i raLo = _mm256_unpacklo_epi8(channel[2], alpha);
        const __m256i raHi = _mm256_unpackhi_epi8(channel[2], alpha);
        // Pixels (0-3 | 16-19), (4-7 | 20-23), (8-11 | 24-27), (12-15 | 28-31).
        const __m256i p0 = _mm256_unpacklo_epi16(bgLo, raLo);
        const __m256i p1 = _mm256_unpackhi_epi16(bgLo, raLo);
        const __m256i p2 = _mm256_unpacklo_epi16(bgHi, raHi);
        const __m256i p3 = _mm256_unpackhi_epi16(bgHi, raHi);
        uint8_t* out = bgra + 4 * x;
        store(out, _mm256_permute2x128_si256(p0, p1, 0x20));
        store(out + 32, _mm256_permute2x128_si256(p2, p3, 0x20));
        store(out + 64, _mm256_permute2x128_si256(p0, p1, 0x31));
        store(out + 96, _mm256_permute2x128_si256(p2, p3, 0x31));
    }
    nv12RowSse2(luma + x, chroma + x, width - x, bgra + 4 * x);
}

}  // namespace ov::color

#else

namespace ov::color {

void bgraRowPairAvx2(const uint8_t* row0, const uint8_t* row1, int32_t width, uint8_t* y0,
                     uint8_t* y1, uint8_t* uv) {
    bgraRowPairScalar(row0, row1, width, y0, y1, uv);
}

void nv12RowAvx2(const uint8_t* luma, const uint8_t* chroma, int32_t width, uint8_t* bgra) {
    nv12RowScalar(luma, chroma, width, bgra);
}

void bgraRowPairMappedAvx2(const uint8_t* source0, const uint8_t* source1, const ColumnMap& map,
                           uint8_t* y0, uint8_t* y1, uint8_t* uv, uint8_t* scratch) {
    bgraRowPairMappedScalar(source0, source1, map, y0, y1, uv, scratch);
}

}  // namespace ov::color

#endif
