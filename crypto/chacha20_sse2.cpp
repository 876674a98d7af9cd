// Four ChaCha20 blocks at a time: each SSE2 register holds one state word of four blocks.

#include "crypto/chacha20_kernels.hpp"
#include "crypto/constant_time.hpp"

#if defined(__x86_64__) || defined(__i386__)

#include <emmintrin.h>

namespace ov::chacha {

namespace {

constexpr size_t kLanes = 4;

template <int n>
inline __m128i rotl(__m128i v) {
    if constexpr (n == 16) {
        return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1);
    } else {
        return _mm_or_si128(_mm_slli_epi32(v, n), _mm_srli_epi32(v, 32 - n));
    }
}

inline void quarterRound(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
    a = _mm_add_epi32(a, b);
    d = rotl<16>(_mm_xor_si128(d, a));
    c = _mm_add_epi32(c, d);
    b = rotl<12>(_mm_xor_si128(b, c));
    a = _mm_add_epi32(a, b);
    d = rotl<8>(_mm_xor_si128(d, a));
    c = _mm_add_epi32(c, d);
    b = rotl<7>(_mm_xor_si128(b, c));
}

inline void xor16(const uint8_t* in, uint8_t* out, __m128i keystream) {
    __m128i data = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_xor_si128(data, keystream));
}

}  // namespace

void xorGroupsSse2(uint32_t state[kStateWords], const uint8_t* in, uint8_t* out, size_t groups) {
    __m128i s[kStateWords];
    for (size_t i = 0; i < kStateWords; ++i) {
        s[i] = _mm_set1_epi32(int(state[i]));
    }
    s[kCounterWord] = _mm_add_epi32(s[kCounterWord], _mm_set_epi32(3, 2, 1, 0));
    const __m128i step = _mm_set1_epi32(int(kLanes));

    for (size_t g = 0; g < groups; ++g) {
        __m128i x[kStateWords];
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
            x[i] = _mm_add_epi32(x[i], s[i]);
        }
        // Transpose each run of four words from word-per-register to block-per-register.
        for (size_t j = 0; j < 4; ++j) {
            __m128i ab01 = _mm_unpacklo_epi32(x[4 * j], x[4 * j + 1]);
            __m128i cd01 = _mm_unpacklo_epi32(x[4 * j + 2], x[4 * j + 3]);
            __m128i ab23 = _mm_unpackhi_epi32(x[4 * j], x[4 * j + 1]);
            __m128i cd23 = _mm_unpackhi_epi32(x[4 * j + 2], x[4 * j + 3]);
            size_t offset = 16 * j;
            xor16(in + offset, out + offset, _mm_unpacklo_epi64(ab01, cd01));
            xor16(in + offset + 64, out + offset + 64, _mm_unpackhi_epi64(ab01, cd01));
            xor16(in + offset + 128, out + offset + 128, _mm_unpacklo_epi64(ab23, cd23));
            xor16(in + offset + 192, out + offset + 192, _mm_unpackhi_epi64(ab23, cd23));
        }
        s[kCounterWord] = _mm_add_epi32(s[kCounterWord], step);
        in += kLanes * kBlockSize;
        out += kLanes * kBlockSize;
    }
    state[kCounterWord] += uint32_t(groups * kLanes);
    secureWipe(s, sizeof s);  // the broadcast state holds the key
}

}  // namespace ov::chacha

#else

#include <cstdlib>

namespace ov::chacha {
void xorGroupsSse2(uint32_t*, const uint8_t*, uint8_t*, size_t) {
    std::abort();
}
}  // namespace ov::chacha

#endif
