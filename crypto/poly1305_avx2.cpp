// Poly1305 in four lanes: lane k absorbs blocks k, k + 4, k + 8, ... as h_k = (h_k + m) r^4,
// and the last step multiplies the lanes by r^4, r^3, r^2, r instead, so their sum is the
// sequential result. Limbs are 26 bits in 64-bit lanes, products 32 x 32 -> 64 bits.

#include "crypto/poly1305_avx2.hpp"

#include "base/cpu_features.hpp"
#include "crypto/constant_time.hpp"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#define OV_AVX2 __attribute__((target("avx2")))

namespace ov::poly1305 {

namespace {

constexpr uint64_t kMask26 = (1u << 26) - 1;

// A value mod 2^130 - 5 as five 26-bit limbs (a limb may run a little over 26 bits).
struct Limbs {
    uint64_t v[5];
};

Limbs fromRadix64(uint64_t h0, uint64_t h1, uint64_t h2) {
    return {{h0 & kMask26, (h0 >> 26) & kMask26, ((h0 >> 52) | (h1 << 12)) & kMask26,
             (h1 >> 14) & kMask26, (h1 >> 40) | (h2 << 24)}};
}

// Carries every limb below 2^26 except limb 1, which may reach 2^26 + 2^11.
Limbs carry(Limbs d) {
    uint64_t c;
    c = d.v[0] >> 26, d.v[0] &= kMask26, d.v[1] += c;
    c = d.v[1] >> 26, d.v[1] &= kMask26, d.v[2] += c;
    c = d.v[2] >> 26, d.v[2] &= kMask26, d.v[3] += c;
    c = d.v[3] >> 26, d.v[3] &= kMask26, d.v[4] += c;
    c = d.v[4] >> 26, d.v[4] &= kMask26, d.v[0] += c * 5;
    c = d.v[0] >> 26, d.v[0] &= kMask26, d.v[1] += c;
    return d;
}

// a * b mod p, limbs below 2^27: each column sums five products below 2^56.
Limbs mulLimbs(const Limbs& a, const Limbs& b) {
    const uint64_t* x = a.v;
    const uint64_t s1 = b.v[1] * 5, s2 = b.v[2] * 5, s3 = b.v[3] * 5, s4 = b.v[4] * 5;
    const uint64_t* y = b.v;
    return carry({{x[0] * y[0] + x[1] * s4 + x[2] * s3 + x[3] * s2 + x[4] * s1,
                   x[0] * y[1] + x[1] * y[0] + x[2] * s4 + x[3] * s3 + x[4] * s2,
                   x[0] * y[2] + x[1] * y[1] + x[2] * y[0] + x[3] * s4 + x[4] * s3,
                   x[0] * y[3] + x[1] * y[2] + x[2] * y[1] + x[3] * y[0] + x[4] * s4,
                   x[0] * y[4] + x[1] * y[3] + x[2] * y[2] + x[3] * y[1] + x[4] * y[0]}});
}

// A multiplier in vector form: the limbs and the limbs times 5, one per lane.
struct VectorKey {
    __m256i r[5];
    __m256i s[5];  // s[0] unused
};

OV_AVX2 VectorKey makeVectorKey(const Limbs& lane0, const Limbs& lane1, const Limbs& lane2,
                                const Limbs& lane3) {
    VectorKey key;
    for (int i = 0; i < 5; ++i) {
        key.r[i] = _mm256_setr_epi64x(int64_t(lane0.v[i]), int64_t(lane1.v[i]), int64_t(lane2.v[i]),
                                      int64_t(lane3.v[i]));
        key.s[i] = _mm256_add_epi64(_mm256_slli_epi64(key.r[i], 2), key.r[i]);
    }
    return key;
}

OV_AVX2 inline __m256i mul(__m256i a, __m256i b) {
    return _mm256_mul_epu32(a, b);
}
OV_AVX2 inline __m256i add(__m256i a, __m256i b) {
    return _mm256_add_epi64(a, b);
}

// Lanes of h (limbs below 2^27.1) times the key, carried back below 2^26 + 2^11 per limb.
OV_AVX2 inline void mulLanes(__m256i h[5], const VectorKey& k) {
    // Column sums below 2^59.
    __m256i d0 = add(
        add(add(add(mul(h[0], k.r[0]), mul(h[1], k.s[4])), mul(h[2], k.s[3])), mul(h[3], k.s[2])),
        mul(h[4], k.s[1]));
    __m256i d1 = add(
        add(add(add(mul(h[0], k.r[1]), mul(h[1], k.r[0])), mul(h[2], k.s[4])), mul(h[3], k.s[3])),
        mul(h[4], k.s[2]));
    __m256i d2 = add(
        add(add(add(mul(h[0], k.r[2]), mul(h[1], k.r[1])), mul(h[2], k.r[0])), mul(h[3], k.s[4])),
        mul(h[4], k.s[3]));
    __m256i d3 = add(
        add(add(add(mul(h[0], k.r[3]), mul(h[1], k.r[2])), mul(h[2], k.r[1])), mul(h[3], k.r[0])),
        mul(h[4], k.s[4]));
    __m256i d4 = add(
        add(add(add(mul(h[0], k.r[4]), mul(h[1], k.r[3])), mul(h[2], k.r[2])), mul(h[3], k.r[1])),
        mul(h[4], k.r[0]));
    // Two interleaved carry chains; 2^130 folds in as 5 = 4 + 1.
    const __m256i mask = _mm256_set1_epi64x(int64_t(kMask26));
    __m256i c;
    c = _mm256_srli_epi64(d0, 26), d0 = _mm256_and_si256(d0, mask), d1 = add(d1, c);
    c = _mm256_srli_epi64(d3, 26), d3 = _mm256_and_si256(d3, mask), d4 = add(d4, c);
    c = _mm256_srli_epi64(d1, 26), d1 = _mm256_and_si256(d1, mask), d2 = add(d2, c);
    c = _mm256_srli_epi64(d4, 26), d4 = _mm256_and_si256(d4, mask),
    d0 = add(d0, add(c, _mm256_slli_epi64(c, 2)));
    c = _mm256_srli_epi64(d2, 26), d2 = _mm256_and_si256(d2, mask), d3 = add(d3, c);
    c = _mm256_srli_epi64(d0, 26), d0 = _mm256_and_si256(d0, mask), d1 = add(d1, c);
    c = _mm256_srli_epi64(d3, 26), d3 = _mm256_and_si256(d3, mask), d4 = add(d4, c);
    h[0] = d0, h[1] = d1, h[2] = d2, h[3] = d3, h[4] = d4;
}

// h += the next four blocks, one per lane, in the lane order A, C, B, D.
OV_AVX2 inline void addBlocks(__m256i h[5], const uint8_t* data) {
    const __m256i mask = _mm256_set1_epi64x(int64_t(kMask26));
    const __m256i highBit = _mm256_set1_epi64x(int64_t(1) << 24);  // 2^128 in limb 4
    __m256i ab = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data));
    __m256i cd = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + 32));
    __m256i lo = _mm256_unpacklo_epi64(ab, cd);  // low halves of blocks A, C, B, D
    __m256i hi = _mm256_unpackhi_epi64(ab, cd);
    h[0] = _mm256_add_epi64(h[0], _mm256_and_si256(lo, mask));
    h[1] = _mm256_add_epi64(h[1], _mm256_and_si256(_mm256_srli_epi64(lo, 26), mask));
    h[2] = _mm256_add_epi64(
        h[2], _mm256_and_si256(
                  _mm256_or_si256(_mm256_srli_epi64(lo, 52), _mm256_slli_epi64(hi, 12)), mask));
    h[3] = _mm256_add_epi64(h[3], _mm256_and_si256(_mm256_srli_epi64(hi, 14), mask));
    h[4] = _mm256_add_epi64(h[4], _mm256_or_si256(_mm256_srli_epi64(hi, 40), highBit));
}

OV_AVX2 inline uint64_t laneSum(__m256i v) {
    __m128i sum = _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    return uint64_t(_mm_cvtsi128_si64(sum)) + uint64_t(_mm_extract_epi64(sum, 1));
}

}  // namespace

bool avx2Supported() {
    return cpuSupports(SimdLevel::Avx2);
}

OV_AVX2 void blocksAvx2(uint64_t h[3], uint64_t r0, uint64_t r1, const uint8_t* data,
                        size_t groups) {
    const Limbs r = fromRadix64(r0, r1, 0);
    const Limbs r2 = mulLimbs(r, r);
    const Limbs r3 = mulLimbs(r2, r);
    const Limbs r4 = mulLimbs(r2, r2);
    const VectorKey step = makeVectorKey(r4, r4, r4, r4);
    const VectorKey last = makeVectorKey(r4, r2, r3, r);  // lanes A, C, B, D

    const Limbs start = fromRadix64(h[0], h[1], h[2]);
    __m256i acc[5];
    for (int i = 0; i < 5; ++i) {
        acc[i] = _mm256_setr_epi64x(int64_t(start.v[i]), 0, 0, 0);  // h joins block A
    }
    for (size_t g = 0; g + 1 < groups; ++g, data += 64) {
        addBlocks(acc, data);
        mulLanes(acc, step);
    }
    addBlocks(acc, data);
    mulLanes(acc, last);

    // Lane sums stay below 2^29; carry, then add the limbs back into 64-bit halves (limb 1
    // may still carry past 26 bits, so the halves are summed, not ORed).
    Limbs sum = carry(carry(
        {{laneSum(acc[0]), laneSum(acc[1]), laneSum(acc[2]), laneSum(acc[3]), laneSum(acc[4])}}));
    using u128 = unsigned __int128;
    u128 t = u128(sum.v[0]) + (u128(sum.v[1]) << 26) + (u128(sum.v[2]) << 52);
    h[0] = uint64_t(t);
    t = (t >> 64) + (u128(sum.v[3]) << 14) + (u128(sum.v[4]) << 40);
    h[1] = uint64_t(t);
    h[2] = uint64_t(t >> 64);  // limb 4 < 2^26, so h[2] <= 4
    secureWipe(acc, sizeof acc);
    _mm256_zeroupper();
}

}  // namespace ov::poly1305

#else

#include <cstdlib>

namespace ov::poly1305 {
bool avx2Supported() {
    return false;
}
void blocksAvx2(uint64_t*, uint64_t, uint64_t, const uint8_t*, size_t) {
    std::abort();
}
}  // namespace ov::poly1305

#endif
