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

// NV12 -> BGRA in 16-bit lanes. With 298 = 256 + 42, 541 = 2 * 256 + 29 and 459 = 2 * 256 - 53
// the formulas become, exactly (a multiple of 256 taken out of the floor):
//   B = Y + 2 D + ((42 Y - 4640 + 29 D) >> 8)
//   G = Y + ((42 Y - 4640 - 55 D - 136 E) >> 8)
//   R = Y + 2 E + ((42 Y - 4640 - 53 E) >> 8)
// Every inner sum lies within -28,897..30,518, so 16 bits hold it; the terms are summed
// modulo 2^16 on the way, which gives the same sum. Pixels are split into even and odd ones,
// so that word i of a vector is pixel 2i or 2i + 1 and meets chroma pair i in word i of the
// chroma vector: multiply-adds of unsigned bytes by signed ones give the terms without any
// shuffling (-136 V as 120 V - 256 V), and the U, V terms serve both rows of a pair.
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
    __m256i blue, green, red;  // 29 D - 4640, -55 D - 136 E - 4640, -53 E - 4640
    __m256i twoD, twoE;
};

// u U + v V + constant for each pair of c.
OV_AVX2 inline __m256i pairTerm(__m256i c, int u, int v, int constant) {
    return _mm256_add_epi16(_mm256_maddubs_epi16(c, bytePair(u, v)),
                            _mm256_set1_epi16(int16_t(constant)));
}

OV_AVX2 inline ChromaTerms chromaTerms(const uint8_t* chroma) {
    const __m256i c = spread(load(chroma));
    const __m256i v256 = _mm256_and_si256(c, _mm256_set1_epi16(int16_t(0xFF00)));  // 256 V
    // With D = U - 128 and E = V - 128 folded into the constants.
    return {pairTerm(c, 29, 0, -4640 - 29 * 128),
            _mm256_sub_epi16(pairTerm(c, -55, 120, -4640 + 55 * 128 + 136 * 128), v256),
            pairTerm(c, 0, -53, -4640 + 53 * 128), pairTerm(c, 2, 0, -256),
            pairTerm(c, 0, 2, -256)};
}

// Y + ((42 Y + term) >> 8) for one channel of the even or odd pixels, and with extra added.
OV_AVX2 inline __m256i channel(__m256i y, __m256i luma42, __m256i term) {
    return _mm256_add_epi16(y, _mm256_srai_epi16(_mm256_add_epi16(luma42, term), 8));
}
OV_AVX2 inline __m256i channel(__m256i y, __m256i luma42, __m256i term, __m256i extra) {
    return _mm256_add_epi16(_mm256_add_epi16(y, extra),
                            _mm256_srai_epi16(_mm256_add_epi16(luma42, term), 8));
}

// Streaming stores for a destination of 32-byte alignment: a picture is larger than the
// core's cache and is read once, by whoever paints it, so it need not be fetched first.
template <bool kStream>
OV_AVX2 inline void storePixels(uint8_t* p, __m256i v) {
    if constexpr (kStream)
        _mm256_stream_si256(reinterpret_cast<__m256i*>(p), v);
    else
        store(p, v);
}

// 32 BGRA pixels from 32 luma bytes and their chroma terms.
template <bool kStream>
OV_AVX2 inline void nv12Step(const ChromaTerms& t, const uint8_t* luma, uint8_t* out) {
    const __m256i y = spread(load(luma));
    const __m256i even = _mm256_and_si256(y, _mm256_set1_epi16(0x00FF));
    const __m256i odd = _mm256_srli_epi16(y, 8);
    const __m256i even42 = _mm256_maddubs_epi16(y, bytePair(42, 0));
    const __m256i odd42 = _mm256_maddubs_epi16(y, bytePair(0, 42));
    // Saturating packs clamp to 0..255: [even pixels' B | G] and [odd pixels' B | G] per lane,
    // and byte unpacks put them back in pixel order.
    const __m256i bgEven =
        _mm256_packus_epi16(channel(even, even42, t.blue, t.twoD), channel(even, even42, t.green));
    const __m256i bgOdd =
        _mm256_packus_epi16(channel(odd, odd42, t.blue, t.twoD), channel(odd, odd42, t.green));
    const __m256i full = _mm256_set1_epi16(255);
    const __m256i raEven = _mm256_packus_epi16(channel(even, even42, t.red, t.twoE), full);
    const __m256i raOdd = _mm256_packus_epi16(channel(odd, odd42, t.red, t.twoE), full);
    const __m256i blue = _mm256_unpacklo_epi8(bgEven, bgOdd);
    const __m256i green = _mm256_unpackhi_epi8(bgEven, bgOdd);
    const __m256i red = _mm256_unpacklo_epi8(raEven, raOdd);
    const __m256i alpha = _mm256_unpackhi_epi8(raEven, raOdd);
    const __m256i bgLo = _mm256_unpacklo_epi8(blue, green);
    const __m256i bgHi = _mm256_unpackhi_epi8(blue, green);
    const __m256i raLo = _mm256_unpacklo_epi8(red, alpha);
    const __m256i raHi = _mm256_unpackhi_epi8(red, alpha);
    storePixels<kStream>(out, _mm256_unpacklo_epi16(bgLo, raLo));       // pixels 0-3 | 4-7
    storePixels<kStream>(out + 32, _mm256_unpackhi_epi16(bgLo, raLo));  // 8-11 | 12-15
    storePixels<kStream>(out + 64, _mm256_unpacklo_epi16(bgHi, raHi));
    storePixels<kStream>(out + 96, _mm256_unpackhi_epi16(bgHi, raHi));
}

// 32 pixels of both rows of a pair from one set of chroma terms.
template <bool kStream>
OV_AVX2 inline void nv12PairStep(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* chroma,
                                 int32_t x, uint8_t* bgra0, uint8_t* bgra1) {
    const ChromaTerms t = chromaTerms(chroma + x);
    nv12Step<kStream>(t, luma0 + x, bgra0 + 4 * x);
    nv12Step<kStream>(t, luma1 + x, bgra1 + 4 * x);
}

}  // namespace

OV_AVX2 void nv12RowAvx2(const uint8_t* luma, const uint8_t* chroma, int32_t width, uint8_t* bgra) {
    if (width < kStep) {
        nv12RowSse2(luma, chroma, width, bgra);
        return;
    }
    int32_t x = 0;
    for (; x + kStep <= width; x += kStep)
        nv12Step<false>(chromaTerms(chroma + x), luma + x, bgra + 4 * x);
    // The rest as one more step that overlaps the last one, from an even pixel so that it
    // meets whole chroma pairs; an odd width leaves one pixel past it.
    const int32_t last = (width - kStep) & ~1;
    if (x < width)
        nv12Step<false>(chromaTerms(chroma + last), luma + last, bgra + 4 * last);
    nv12RowSse2(luma + last + kStep, chroma + last + kStep, width - last - kStep,
                bgra + 4 * (last + kStep));
}

OV_AVX2 void nv12RowPairAvx2(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* chroma,
                             int32_t width, uint8_t* bgra0, uint8_t* bgra1) {
    if (width < kStep) {
        nv12RowPairSse2(luma0, luma1, chroma, width, bgra0, bgra1);
        return;
    }
    // A run of steps of the first row, whose chroma terms the second row then reads back from
    // the cache, so that each row streams through memory on its own.
    constexpr int32_t kRun = 16;
    ChromaTerms terms[kRun];
    int32_t x = 0;
    while (x + kStep <= width) {
        int32_t n = 0;
        for (; n < kRun && x + (n + 1) * kStep <= width; ++n) {
            terms[n] = chromaTerms(chroma + x + n * kStep);
            nv12Step<false>(terms[n], luma0 + x + n * kStep, bgra0 + 4 * (x + n * kStep));
        }
        for (int32_t k = 0; k < n; ++k)
            nv12Step<false>(terms[k], luma1 + x + k * kStep, bgra1 + 4 * (x + k * kStep));
        x += n * kStep;
    }
    // The rest as in nv12RowAvx2.
    const int32_t last = (width - kStep) & ~1;
    if (x < width)
        nv12PairStep<false>(luma0, luma1, chroma, last, bgra0, bgra1);
    nv12RowPairSse2(luma0 + last + kStep, luma1 + last + kStep, chroma + last + kStep,
                    width - last - kStep, bgra0 + 4 * (last + kStep), bgra1 + 4 * (last + kStep));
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

void nv12RowPairAvx2(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* chroma,
                     int32_t width, uint8_t* bgra0, uint8_t* bgra1) {
    nv12RowPairScalar(luma0, luma1, chroma, width, bgra0, bgra1);
}

}  // namespace ov::color

#endif
