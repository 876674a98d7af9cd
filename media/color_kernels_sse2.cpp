// Sixteen pixels at a time with SSE2, exact to the scalar formulas: every product and sum
// is kept in 32-bit lanes (madd) or in 16-bit lanes where its range provably fits.

#include "media/color_kernels.hpp"

#if defined(__x86_64__) || defined(__i386__)

#include <emmintrin.h>

namespace ov::color {

namespace {

constexpr int32_t kStep = 16;

// Two 16-bit coefficients for the low and high half of each 32-bit lane, as madd pairs them.
inline __m128i pair16(int lo, int hi) {
    return _mm_set1_epi32(int32_t(uint32_t(uint16_t(lo)) | uint32_t(uint16_t(hi)) << 16));
}

}  // namespace

void bgraRowPairSse2(const uint8_t* row0, const uint8_t* row1, int32_t width, uint8_t* y0,
                     uint8_t* y1, uint8_t* uv) {
    const __m128i lowBytes = _mm_set1_epi16(0x00FF);
    // A pixel's 16-bit lanes hold (B, R) after masking and (G, A) after shifting.
    const __m128i lumaBR = pair16(16, 47);
    const __m128i lumaGA = pair16(157, 0);
    const __m128i lumaBias = _mm_set1_epi32(128 + (16 << 8));
    // Per 2 x 2 block the averaged lanes are (B, R, B, R) and (G, A, G, A): one madd gives
    // the U term in the first 32-bit lane and the V term in the second.
    const __m128i chromaBR = _mm_setr_epi16(112, -26, -10, 112, 112, -26, -10, 112);
    const __m128i chromaGA = _mm_setr_epi16(-87, 0, -102, 0, -87, 0, -102, 0);
    // |U, V terms| <= 28,815, so after this bias the shifted value is never negative.
    const __m128i chromaBias = _mm_set1_epi32(128 + (128 << 8));

    int32_t x = 0;
    for (; x + kStep <= width; x += kStep) {
        __m128i luma0[4], luma1[4], chroma[4];
        for (int k = 0; k < 4; ++k) {
            const __m128i a =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(row0 + 4 * (x + 4 * k)));
            const __m128i b =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(row1 + 4 * (x + 4 * k)));
            const __m128i aBR = _mm_and_si128(a, lowBytes);
            const __m128i aGA = _mm_srli_epi16(a, 8);
            const __m128i bBR = _mm_and_si128(b, lowBytes);
            const __m128i bGA = _mm_srli_epi16(b, 8);
            // 47 R + 157 G + 16 B + 4,224 <= 60,324
            luma0[k] = _mm_srli_epi32(_mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(aBR, lumaBR),
                                                                  _mm_madd_epi16(aGA, lumaGA)),
                                                    lumaBias),
                                      8);
            luma1[k] = _mm_srli_epi32(_mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(bBR, lumaBR),
                                                                  _mm_madd_epi16(bGA, lumaGA)),
                                                    lumaBias),
                                      8);
            // Column sums of the two rows, then of the two pixels of each block: <= 1,020.
            __m128i sBR = _mm_add_epi16(aBR, bBR);
            __m128i sGA = _mm_add_epi16(aGA, bGA);
            sBR = _mm_add_epi16(sBR, _mm_shuffle_epi32(sBR, _MM_SHUFFLE(2, 3, 0, 1)));
            sGA = _mm_add_epi16(sGA, _mm_shuffle_epi32(sGA, _MM_SHUFFLE(2, 3, 0, 1)));
            sBR = _mm_srli_epi16(sBR, 2);
            sGA = _mm_srli_epi16(sGA, 2);
            chroma[k] = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(sBR, chromaBR),
                                                                   _mm_madd_epi16(sGA, chromaGA)),
                                                     chromaBias),
                                       8);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y0 + x),
                         _mm_packus_epi16(_mm_packs_epi32(luma0[0], luma0[1]),
                                          _mm_packs_epi32(luma0[2], luma0[3])));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y1 + x),
                         _mm_packus_epi16(_mm_packs_epi32(luma1[0], luma1[1]),
                                          _mm_packs_epi32(luma1[2], luma1[3])));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(uv + x),
                         _mm_packus_epi16(_mm_packs_epi32(chroma[0], chroma[1]),
                                          _mm_packs_epi32(chroma[2], chroma[3])));
    }
    bgraRowPairScalar(row0 + 4 * x, row1 + 4 * x, width - x, y0 + x, y1 + x, uv + x);
}

void nv12RowSse2(const uint8_t* luma, const uint8_t* chroma, int32_t width, uint8_t* bgra) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i one16 = _mm_set1_epi16(1);
    const __m128i alpha = _mm_set1_epi8(-1);
    const __m128i bias128 = _mm_set1_epi16(128);
    // (Y, 1) pairs times (298, -4,640) give (Y - 16) 298 + 128, shared by B, G and R.
    const __m128i lumaTerm = pair16(298, 128 - 16 * 298);
    // (D, E) pairs of one chroma sample give each channel's chroma term.
    const __m128i blueTerm = pair16(541, 0);
    const __m128i greenTerm = pair16(-55, -136);
    const __m128i redTerm = pair16(0, 459);

    int32_t x = 0;
    for (; x + kStep <= width; x += kStep) {
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma + x));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chroma + x));
        const __m128i yLo = _mm_unpacklo_epi8(y, zero);
        const __m128i yHi = _mm_unpackhi_epi8(y, zero);
        const __m128i base[4] = {
            _mm_madd_epi16(_mm_unpacklo_epi16(yLo, one16), lumaTerm),
            _mm_madd_epi16(_mm_unpackhi_epi16(yLo, one16), lumaTerm),
            _mm_madd_epi16(_mm_unpacklo_epi16(yHi, one16), lumaTerm),
            _mm_madd_epi16(_mm_unpackhi_epi16(yHi, one16), lumaTerm),
        };
        // D, E pairs for pixels 0-7 and 8-15.
        const __m128i de[2] = {_mm_sub_epi16(_mm_unpacklo_epi8(c, zero), bias128),
                               _mm_sub_epi16(_mm_unpackhi_epi8(c, zero), bias128)};

        __m128i channel[3];
        const __m128i terms[3] = {blueTerm, greenTerm, redTerm};
        for (int ch = 0; ch < 3; ++ch) {
            __m128i v[4];
            for (int h = 0; h < 2; ++h) {
                // One term per chroma sample, repeated for the two pixels that share it.
                const __m128i t = _mm_madd_epi16(de[h], terms[ch]);
                v[2 * h] = _mm_srai_epi32(_mm_add_epi32(base[2 * h], _mm_unpacklo_epi32(t, t)), 8);
                v[2 * h + 1] =
                    _mm_srai_epi32(_mm_add_epi32(base[2 * h + 1], _mm_unpackhi_epi32(t, t)), 8);
            }
            // Saturating packs clamp to 0..255.
            channel[ch] =
                _mm_packus_epi16(_mm_packs_epi32(v[0], v[1]), _mm_packs_epi32(v[2], v[3]));
        }
        const __m128i bgLo = _mm_unpacklo_epi8(channel[0], channel[1]);
        const __m128i bgHi = _mm_unpackhi_epi8(channel[0], channel[1]);
        const __m128i raLo = _mm_unpacklo_epi8(channel[2], alpha);
        const __m128i raHi = _mm_unpackhi_epi8(channel[2], alpha);
        __m128i* out = reinterpret_cast<__m128i*>(bgra + 4 * x);
        _mm_storeu_si128(out + 0, _mm_unpacklo_epi16(bgLo, raLo));
        _mm_storeu_si128(out + 1, _mm_unpackhi_epi16(bgLo, raLo));
        _mm_storeu_si128(out + 2, _mm_unpacklo_epi16(bgHi, raHi));
        _mm_storeu_si128(out + 3, _mm_unpackhi_epi16(bgHi, raHi));
    }
    nv12RowScalar(luma + x, chroma + x, width - x, bgra + 4 * x);
}

}  // namespace ov::color

#else

namespace ov::color {

void bgraRowPairSse2(const uint8_t* row0, const uint8_t* row1, int32_t width, uint8_t* y0,
                     uint8_t* y1, uint8_t* uv) {
    bgraRowPairScalar(row0, row1, width, y0, y1, uv);
}

void nv12RowSse2(const uint8_t* luma, const uint8_t* chroma, int32_t width, uint8_t* bgra) {
    nv12RowScalar(luma, chroma, width, bgra);
}

}  // namespace ov::color

#endif
