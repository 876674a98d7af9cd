// Eight ChaCha20 blocks at a time: each AVX2 register holds one state word of eight blocks.
// Compiled for AVX2 per function, so the rest of the program keeps the baseline ISA.

#include "crypto/chacha20_kernels.hpp"
#include "crypto/constant_time.hpp"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#define OV_AVX2 __attribute__((target("avx2")))

namespace ov::chacha {

namespace {

constexpr size_t kLanes = 8;

OV_AVX2 inline __m256i rotl16(__m256i v) {
    const __m256i shuffle = _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13,
                                             2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
    return _mm256_shuffle_epi8(v, shuffle);
}

OV_AVX2 inline __m256i rotl8(__m256i v) {
    const __m256i shuffle = _mm256_setr_epi8(3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14,
                                             3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14);
    return _mm256_shuffle_epi8(v, shuffle);
}

template <int n>
OV_AVX2 inline __m256i rotl(__m256i v) {
    return _mm256_or_si256(_mm256_slli_epi32(v, n), _mm256_srli_epi32(v, 32 - n));
}

OV_AVX2 inline void quarterRound(__m256i& a, __m256i& b, __m256i& c, __m256i& d) {
    a = _mm256_add_epi32(a, b);
    d = rotl16(_mm256_xor_si256(d, a));
    c = _mm256_add_epi32(c, d);
    b = rotl<12>(_mm256_xor_si256(b, c));
    a = _mm256_add_epi32(a, b);
    d = rotl8(_mm256_xor_si256(d, a));
    c = _mm256_add_epi32(c, d);
    b = rotl<7>(_mm256_xor_si256(b, c));
}

OV_AVX2 inline void xor32(const uint8_t* in, uint8_t* out, __m256i keystream) {
    __m256i data = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_xor_si256(data, keystream));
}

}  // namespace

OV_AVX2 void xorGroupsAvx2(uint32_t state[kStateWords], const uint8_t* in, uint8_t* out,
                           size_t groups) {
    __m256i s[kStateWords];
    for (size_t i = 0; i < kStateWords; ++i) {
        s[i] = _mm256_set1_epi32(int(state[i]));
    }
    s[kCounterWord] = _mm256_add_epi32(s[kCounterWord], _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    const __m256i step = _mm256_set1_epi32(int(kLanes));

    for (size_t g = 0; g < groups; ++g) {
        __m256i x[kStateWords];
        for (size_t i = 0; i < kStateWords; ++i) {
            x[i] = s[i];
        }
        for (int round = 0; round < 10; ++round) {
            quarterRound(x[0], x[4], x[8], x[12]);
            quarterRound(x[1], x[5], x[9], x[13]);
            quarterRound(x[2], x[6], x[10], x[14]);
            quarterRound(x[3], x[7], x[11], x[15]);
            quarterRound(x[0], x[5], x[10], x[15]);
            quarterRound(x[1], x[6], x[11], x[12]);
            quarterRound(x[2], x[7], x[8], x[13]);
            quarterRound(x[3], x[4], x[9], x[14]);
        }
        for (size_t i = 0; i < kStateWords; ++i) {
            x[i] = _mm256_add_epi32(x[i], s[i]);
        }
        // Within each 128-bit half, transpose runs of four words: r[j][k] then holds words
        // 4j..4j+3 of block k (low half) and of block k + 4 (high half).
        __m256i r[4][4];
        for (size_t j = 0; j < 4; ++j) {
            __m256i ab01 = _mm256_unpacklo_epi32(x[4 * j], x[4 * j + 1]);
            __m256i cd01 = _mm256_unpacklo_epi32(x[4 * j + 2], x[4 * j + 3]);
            __m256i ab23 = _mm256_unpackhi_epi32(x[4 * j], x[4 * j + 1]);
            __m256i cd23 = _mm256_unpackhi_epi32(x[4 * j + 2], x[4 * j + 3]);
            r[j][0] = _mm256_unpacklo_epi64(ab01, cd01);
            r[j][1] = _mm256_unpackhi_epi64(ab01, cd01);
            r[j][2] = _mm256_unpacklo_epi64(ab23, cd23);
            r[j][3] = _mm256_unpackhi_epi64(ab23, cd23);
        }
        // Then join the halves: words 0..7 and 8..15 of each block.
        for (size_t k = 0; k < 4; ++k) {
            uint8_t* lo = out + k * kBlockSize;
            uint8_t* hi = out + (k + 4) * kBlockSize;
            const uint8_t* inLo = in + k * kBlockSize;
            const uint8_t* inHi = in + (k + 4) * kBlockSize;
            xor32(inLo, lo, _mm256_permute2x128_si256(r[0][k], r[1][k], 0x20));
            xor32(inLo + 32, lo + 32, _mm256_permute2x128_si256(r[2][k], r[3][k], 0x20));
            xor32(inHi, hi, _mm256_permute2x128_si256(r[0][k], r[1][k], 0x31));
            xor32(inHi + 32, hi + 32, _mm256_permute2x128_si256(r[2][k], r[3][k], 0x31));
        }
        s[kCounterWord] = _mm256_add_epi32(s[kCounterWord], step);
        in += kLanes * kBlockSize;
        out += kLanes * kBlockSize;
    }
    state[kCounterWord] += uint32_t(groups * kLanes);
    secureWipe(s, sizeof s);  // the broadcast state holds the key
    _mm256_zeroupper();
}

}  // namespace ov::chacha

#else

#include <cstdlib>

namespace ov::chacha {
void xorGroupsAvx2(uint32_t*, const uint8_t*, uint8_t*, size_t) {
    std::abort();
}
}  // namespace ov::chacha

#endif
