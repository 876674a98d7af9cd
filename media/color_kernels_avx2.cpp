// Thirty-two pixels at a time with AVX2: each 128-bit lane does the SSE2 computation on its
// own pixels, and a final permute puts the lanes' results back in pixel order. Compiled for
// AVX2 per function, so the rest of the program keeps the baseline instruction set.

#include "media/color_kernels.hpp"

#include <cstdint>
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

// The two BGRA rows of a row pair are asked for this far ahead of their loads: with a 1080p
// frame out of the caches the hardware alone left the loads waiting (paired with libyuv, 0.91-
// 1.02 without, 1.12-1.61 with 1 or 2 KiB; 256 and 4096 bytes gained less). Past the row end
// it reaches the rows the next call reads, and a prefetch never faults.
constexpr size_t kPrefetchAhead = 2048;

// One step's 128 bytes of a row, two cache lines; the address is formed as an integer, as it
// may lie past the end of the image.
OV_AVX2 inline void prefetchAhead(const uint8_t* p) {
    const uintptr_t ahead = reinterpret_cast<uintptr_t>(p) + kPrefetchAhead;
    _mm_prefetch(reinterpret_cast<const char*>(ahead), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(ahead + 64), _MM_HINT_T0);
}

// BGRA -> NV12 with multiply-adds of bytes. Luma: the coefficients as unsigned bytes times the
// components - 128 as signed ones give 16 B + 157 G + 47 R - 28,160 within 16 bits, and with
// 28,160 + 128 + 16 * 256 added it stays below 2^16 for the logical shift. Chroma: the two
// pixels of a pair and then the two rows are summed per channel, each sum >> 2 is a byte
// again, and those bytes meet U's and V's coefficients (all within a signed byte) in two more
// multiply-adds, each of which mixes the terms of U and V so that one add gives both in order.
struct BgraConstants {
    __m256i lumaTerms, lumaBias, flip, byChannel, ones, chromaUV, chromaVU, swapWords, chromaBias,
        order;

    OV_AVX2 BgraConstants()
        : lumaTerms(_mm256_set1_epi32(int32_t(0x002F9D10))),  // bytes 16, 157, 47, 0
          lumaBias(_mm256_set1_epi16(28160 + 128 + (16 << 8))),
          flip(_mm256_set1_epi8(int8_t(0x80))),
          // B0 B1 G0 G1 R0 R1 A0 A1 of each pixel pair (also U0-3 V0-3 -> U0 V0 U1 V1 ...).
          byChannel(_mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0, 4, 1,
                                     5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15)),
          ones(_mm256_set1_epi8(1)),
          // U's blue and green with V's red, V's blue and green with U's red.
          chromaUV(_mm256_set1_epi32(int32_t(0x0070A970))),  // 112, -87, 112, 0
          chromaVU(_mm256_set1_epi32(int32_t(0x00E69AF6))),  // -10, -102, -26, 0
          swapWords(_mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0,
                                     1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13)),
          chromaBias(_mm256_set1_epi16(int16_t(128 + (128 << 8)))),
          order(_mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)) {}
};

// Luma of 32 pixels, four vectors of 8 (the low lane of each holds its first 4 pixels).
OV_AVX2 inline __m256i lumaOf32(const BgraConstants& k, const __m256i p[4]) {
    __m256i y[2];
    for (int h = 0; h < 2; ++h) {
        // Words: a's lane pixels, then b's.
        const __m256i sum = _mm256_hadd_epi16(
            _mm256_maddubs_epi16(k.lumaTerms, _mm256_xor_si256(p[2 * h], k.flip)),
            _mm256_maddubs_epi16(k.lumaTerms, _mm256_xor_si256(p[2 * h + 1], k.flip)));
        y[h] = _mm256_srli_epi16(_mm256_add_epi16(sum, k.lumaBias), 8);
    }
    // Dwords of 4 pixels: (0-3, 8-11, 16-19, 24-27 | 4-7, 12-15, 20-23, 28-31).
    return _mm256_permutevar8x32_epi32(_mm256_packus_epi16(y[0], y[1]), k.order);
}

// Per channel sums of the two pixels of each pair, in both rows: words of sums of 4 components.
OV_AVX2 inline __m256i blockSums(const BgraConstants& k, __m256i a, __m256i b) {
    return _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_shuffle_epi8(a, k.byChannel), k.ones),
                            _mm256_maddubs_epi16(_mm256_shuffle_epi8(b, k.byChannel), k.ones));
}

// 32 output columns of two rows from four vectors of 8 pixels per row.
OV_AVX2 inline void bgraStep(const BgraConstants& k, const __m256i a[4], const __m256i b[4],
                             uint8_t* y0, uint8_t* y1, uint8_t* uv) {
    store(y0, lumaOf32(k, a));
    store(y1, lumaOf32(k, b));
    __m256i half[2];
    for (int h = 0; h < 2; ++h) {
        // The 2 x 2 means as BGRA bytes: pairs (0, 1, 4, 5 | 2, 3, 6, 7) of these 16 columns.
        const __m256i mean =
            _mm256_packus_epi16(_mm256_srli_epi16(blockSums(k, a[2 * h], b[2 * h]), 2),
                                _mm256_srli_epi16(blockSums(k, a[2 * h + 1], b[2 * h + 1]), 2));
        // Words U, V of each of those pairs: the first multiply-add's blue and green part plus
        // the second's red part, and the other way round, the second with its words swapped.
        const __m256i raw = _mm256_add_epi16(
            _mm256_maddubs_epi16(mean, k.chromaUV),
            _mm256_shuffle_epi8(_mm256_maddubs_epi16(mean, k.chromaVU), k.swapWords));
        // |U, V terms| <= 28,815: with 128 + 128 * 256 added they stay within 0..65,535.
        half[h] = _mm256_srli_epi16(_mm256_add_epi16(raw, k.chromaBias), 8);
    }
    store(uv, _mm256_permutevar8x32_epi32(_mm256_packus_epi16(half[0], half[1]), k.order));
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
        prefetchAhead(row0 + 4 * x);
        prefetchAhead(row1 + 4 * x);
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

// NV12 -> BGRA in 16-bit lanes. With 298 = 256 + 42, 541 = 2 * 256 + 29 and 459 = 2 * 256 - 53
// the formulas become, exactly (a multiple of 256 taken out of the floor):
//   B = Y + 2 D + ((42 Y - 4640 + 29 D) >> 8)
//   G = Y + ((42 Y - 4640 - (55 D + 136 E)) >> 8)
//   R = Y + 2 E + ((42 Y - 4640 - 53 E) >> 8)
// Every inner sum lies within -28,897..30,518, so 16 bits hold it; the terms are summed
// modulo 2^16 on the way, which gives the same sum. Pixels are split into even and odd ones,
// so that word i of a vector is pixel 2i or 2i + 1 and meets chroma pair i in word i of the
// chroma vector. D and E are the chroma bytes with their top bit flipped, read as signed;
// multiply-adds of the (all non-negative) coefficients as unsigned bytes by them give each
// term in one instruction, with no constant to add: |55 D + 136 E| <= 24,448.
namespace {

OV_AVX2 inline __m256i bytePair(int lo, int hi) {
    return _mm256_set1_epi16(int16_t(uint16_t(uint8_t(lo)) | uint16_t(uint8_t(hi)) << 8));
}

// Luma and chroma are loaded with their 4-pixel groups spread over the lanes (pixels 0-3,
// 8-11, 16-19, 24-27 in the low lane, the others in the high one), so that the unpacks that
// build the BGRA pixels leave eight consecutive pixels in each vector.
OV_AVX2 inline __m256i spread(__m256i v) {
    return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
}

// The chroma terms of 32 pixels, one word per pair.
struct ChromaTerms {
    __m256i blue, green, red;  // 29 D, 55 D + 136 E, 53 E
    __m256i twoD, twoE;
};

// u D + v E for each pair of the signed chroma bytes de.
OV_AVX2 inline __m256i pairTerm(__m256i de, int u, int v) {
    return _mm256_maddubs_epi16(bytePair(u, v), de);
}

OV_AVX2 inline ChromaTerms chromaTerms(const uint8_t* chroma) {
    const __m256i de = _mm256_xor_si256(spread(load(chroma)), _mm256_set1_epi8(int8_t(0x80)));
    return {pairTerm(de, 29, 0), pairTerm(de, 55, 136), pairTerm(de, 0, 53), pairTerm(de, 2, 0),
            pairTerm(de, 0, 2)};
}

// Y + ((luma42 +- term) >> 8) for one channel of the even or odd pixels, and with extra added;
// luma42 holds 42 Y - 4640.
OV_AVX2 inline __m256i shifted(__m256i sum) {
    return _mm256_srai_epi16(sum, 8);
}
OV_AVX2 inline __m256i blueOrRed(__m256i y, __m256i inner, __m256i extra) {
    return _mm256_add_epi16(_mm256_add_epi16(y, extra), shifted(inner));
}

// 32 BGRA pixels from 32 luma bytes and their chroma terms.
OV_AVX2 inline void nv12Step(const ChromaTerms& t, const uint8_t* luma, uint8_t* out) {
    const __m256i y = spread(load(luma));
    const __m256i even = _mm256_and_si256(y, _mm256_set1_epi16(0x00FF));
    const __m256i odd = _mm256_srli_epi16(y, 8);
    const __m256i bias = _mm256_set1_epi16(-4640);
    const __m256i even42 = _mm256_add_epi16(_mm256_maddubs_epi16(y, bytePair(42, 0)), bias);
    const __m256i odd42 = _mm256_add_epi16(_mm256_maddubs_epi16(y, bytePair(0, 42)), bias);
    // Saturating packs clamp to 0..255: [even pixels' B | G] and [odd pixels' B | G] per lane,
    // and byte unpacks put them back in pixel order.
    const __m256i bgEven =
        _mm256_packus_epi16(blueOrRed(even, _mm256_add_epi16(even42, t.blue), t.twoD),
                            _mm256_add_epi16(even, shifted(_mm256_sub_epi16(even42, t.green))));
    const __m256i bgOdd =
        _mm256_packus_epi16(blueOrRed(odd, _mm256_add_epi16(odd42, t.blue), t.twoD),
                            _mm256_add_epi16(odd, shifted(_mm256_sub_epi16(odd42, t.green))));
    // Red of the even pixels, then of the odd ones, per lane.
    const __m256i redHalves =
        _mm256_packus_epi16(blueOrRed(even, _mm256_sub_epi16(even42, t.red), t.twoE),
                            blueOrRed(odd, _mm256_sub_epi16(odd42, t.red), t.twoE));
    const __m256i red = _mm256_shuffle_epi8(
        redHalves, _mm256_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15, 0, 8, 1,
                                    9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15));
    const __m256i alpha = _mm256_set1_epi8(-1);
    const __m256i blue = _mm256_unpacklo_epi8(bgEven, bgOdd);
    const __m256i green = _mm256_unpackhi_epi8(bgEven, bgOdd);
    const __m256i bgLo = _mm256_unpacklo_epi8(blue, green);
    const __m256i bgHi = _mm256_unpackhi_epi8(blue, green);
    const __m256i raLo = _mm256_unpacklo_epi8(red, alpha);
    const __m256i raHi = _mm256_unpackhi_epi8(red, alpha);
    store(out, _mm256_unpacklo_epi16(bgLo, raLo));       // pixels 0-3 | 4-7
    store(out + 32, _mm256_unpackhi_epi16(bgLo, raLo));  // 8-11 | 12-15
    store(out + 64, _mm256_unpacklo_epi16(bgHi, raHi));
    store(out + 96, _mm256_unpackhi_epi16(bgHi, raHi));
}

}  // namespace

OV_AVX2 void nv12RowAvx2(const uint8_t* luma, const uint8_t* chroma, int32_t width, uint8_t* bgra) {
    if (width < kStep) {
        nv12RowSse2(luma, chroma, width, bgra);
        return;
    }
    int32_t x = 0;
    for (; x + kStep <= width; x += kStep)
        nv12Step(chromaTerms(chroma + x), luma + x, bgra + 4 * x);
    // The rest as one more step that overlaps the last one, from an even pixel so that it
    // meets whole chroma pairs; an odd width leaves one pixel past it.
    const int32_t last = (width - kStep) & ~1;
    if (x < width)
        nv12Step(chromaTerms(chroma + last), luma + last, bgra + 4 * last);
    nv12RowSse2(luma + last + kStep, chroma + last + kStep, width - last - kStep,
                bgra + 4 * (last + kStep));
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
