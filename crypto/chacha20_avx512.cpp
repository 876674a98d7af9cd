// Sixteen ChaCha20 blocks at a time: each AVX-512 register holds one state word of sixteen
// blocks. The 32 registers keep the working and the initial state out of memory, and the
// rotations are single instructions. Compiled for AVX-512F and BW per function, like the AVX2
// kernel.

#include "crypto/chacha20_kernels.hpp"
#include "crypto/constant_time.hpp"

#if defined(__x86_64__)

// GCC 12's AVX-512 header initialises its "undefined" vectors from themselves, which its own
// uninitialised-value warnings then report at every intrinsic that takes one.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#define OV_AVX512 __attribute__((target("avx512f,avx512bw")))

namespace ov::chacha {

namespace {

constexpr size_t kLanes = 16;

template <int n>
OV_AVX512 inline __m512i rotl(__m512i v) {
    return _mm512_rol_epi32(v, n);
}

OV_AVX512 inline void quarterRound(__m512i& a, __m512i& b, __m512i& c, __m512i& d) {
    a = _mm512_add_epi32(a, b);
    d = rotl<16>(_mm512_xor_si512(d, a));
    c = _mm512_add_epi32(c, d);
    b = rotl<12>(_mm512_xor_si512(b, c));
    a = _mm512_add_epi32(a, b);
    d = rotl<8>(_mm512_xor_si512(d, a));
    c = _mm512_add_epi32(c, d);
    b = rotl<7>(_mm512_xor_si512(b, c));
}

// The sixteen keystream blocks of the state words in s (lane b of s[12] counts block b):
// block b into blocks[b], in byte order.
OV_AVX512 __attribute__((always_inline)) inline void keystream(const __m512i s[kStateWords],
                                                               __m512i blocks[kLanes]) {
    __m512i x[kStateWords];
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
        x[i] = _mm512_add_epi32(x[i], s[i]);
    }
    // Within each 128-bit lane L, transpose runs of four words: r[j][k] then holds words
    // 4j..4j+3 of block 4L + k in lane L.
    __m512i r[4][4];
    for (size_t j = 0; j < 4; ++j) {
        __m512i ab01 = _mm512_unpacklo_epi32(x[4 * j], x[4 * j + 1]);
        __m512i cd01 = _mm512_unpacklo_epi32(x[4 * j + 2], x[4 * j + 3]);
        __m512i ab23 = _mm512_unpackhi_epi32(x[4 * j], x[4 * j + 1]);
        __m512i cd23 = _mm512_unpackhi_epi32(x[4 * j + 2], x[4 * j + 3]);
        r[j][0] = _mm512_unpacklo_epi64(ab01, cd01);
        r[j][1] = _mm512_unpackhi_epi64(ab01, cd01);
        r[j][2] = _mm512_unpacklo_epi64(ab23, cd23);
        r[j][3] = _mm512_unpackhi_epi64(ab23, cd23);
    }
    // Then transpose the 128-bit lanes of r[0..3][k]: lane L of each becomes block 4L + k.
    for (size_t k = 0; k < 4; ++k) {
        __m512i t0 = _mm512_shuffle_i32x4(r[0][k], r[1][k], 0x44);
        __m512i t1 = _mm512_shuffle_i32x4(r[0][k], r[1][k], 0xee);
        __m512i t2 = _mm512_shuffle_i32x4(r[2][k], r[3][k], 0x44);
        __m512i t3 = _mm512_shuffle_i32x4(r[2][k], r[3][k], 0xee);
        blocks[k] = _mm512_shuffle_i32x4(t0, t2, 0x88);
        blocks[k + 4] = _mm512_shuffle_i32x4(t0, t2, 0xdd);
        blocks[k + 8] = _mm512_shuffle_i32x4(t1, t3, 0x88);
        blocks[k + 12] = _mm512_shuffle_i32x4(t1, t3, 0xdd);
    }
}

OV_AVX512 inline void broadcast(const uint32_t state[kStateWords], __m512i s[kStateWords]) {
    for (size_t i = 0; i < kStateWords; ++i) {
        s[i] = _mm512_set1_epi32(int(state[i]));
    }
    s[kCounterWord] = _mm512_add_epi32(
        s[kCounterWord], _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
}

OV_AVX512 inline void xor64(const uint8_t* in, uint8_t* out, __m512i keystream) {
    __m512i data = _mm512_loadu_si512(in);
    _mm512_storeu_si512(out, _mm512_xor_si512(data, keystream));
}

}  // namespace

OV_AVX512 void xorGroupsAvx512(uint32_t state[kStateWords], const uint8_t* in, uint8_t* out,
                               size_t groups) {
    __m512i s[kStateWords];
    broadcast(state, s);
    const __m512i step = _mm512_set1_epi32(int(kLanes));
    for (size_t g = 0; g < groups; ++g) {
        __m512i blocks[kLanes];
        keystream(s, blocks);
        for (size_t b = 0; b < kLanes; ++b) {
            xor64(in + b * kBlockSize, out + b * kBlockSize, blocks[b]);
        }
        s[kCounterWord] = _mm512_add_epi32(s[kCounterWord], step);
        in += kLanes * kBlockSize;
        out += kLanes * kBlockSize;
    }
    state[kCounterWord] += uint32_t(groups * kLanes);
    secureWipe(s, sizeof s);  // the broadcast state holds the key
    _mm256_zeroupper();
}

OV_AVX512 void xorTailAvx512(uint32_t state[kStateWords], const uint8_t* in, uint8_t* out,
                             size_t size) {
    __m512i s[kStateWords];
    broadcast(state, s);
    __m512i blocks[kLanes];
    keystream(s, blocks);
    // Whole blocks straight through, the last one's bytes under a mask: no keystream copy.
    size_t b = 0;
    for (; size >= kBlockSize; ++b, size -= kBlockSize) {
        xor64(in + b * kBlockSize, out + b * kBlockSize, blocks[b]);
    }
    if (size > 0) {
        const __mmask64 mask = (__mmask64(1) << size) - 1;
        __m512i data = _mm512_maskz_loadu_epi8(mask, in + b * kBlockSize);
        _mm512_mask_storeu_epi8(out + b * kBlockSize, mask, _mm512_xor_si512(data, blocks[b]));
        ++b;
    }
    state[kCounterWord] += uint32_t(b);
    secureWipe(s, sizeof s);
    _mm256_zeroupper();
}

}  // namespace ov::chacha

#else

#include <cstdlib>

namespace ov::chacha {
void xorGroupsAvx512(uint32_t*, const uint8_t*, uint8_t*, size_t) {
    std::abort();
}
void xorTailAvx512(uint32_t*, const uint8_t*, uint8_t*, size_t) {
    std::abort();
}
}  // namespace ov::chacha

#endif
