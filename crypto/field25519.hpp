#pragma once
// Arithmetic in GF(2^255 - 19) for X25519 and Ed25519: five 51-bit limbs in 64-bit words,
// 128-bit products, 2^255 = 19 folded into the low limb. Nothing branches on or indexes by
// a value; only the limb bounds below matter.
//
// Bounds: "carried" means every limb < 2^51 + 2^18 (the output of mul, sq, mulSmall, sub,
// fromBytes). add takes carried inputs and gives limbs < 2^52 + 2^19. mul and sq accept
// limbs < 2^54; sub and subLoose accept a subtrahend with limbs < 2^53 - 76.

#include <cstdint>

namespace ov::field {

using u128 = unsigned __int128;

constexpr uint64_t kMask51 = (uint64_t(1) << 51) - 1;

struct Fe {
    uint64_t v[5];
};

inline Fe zero() {
    return {{0, 0, 0, 0, 0}};
}
inline Fe one() {
    return {{1, 0, 0, 0, 0}};
}

inline Fe add(const Fe& f, const Fe& g) {
    return {{f.v[0] + g.v[0], f.v[1] + g.v[1], f.v[2] + g.v[2], f.v[3] + g.v[3], f.v[4] + g.v[4]}};
}

// Propagates carries so that every limb is below 2^51 + 2^18; the value is unchanged mod p.
inline Fe carry(Fe h) {
    uint64_t c;
    c = h.v[0] >> 51;
    h.v[0] &= kMask51;
    h.v[1] += c;
    c = h.v[1] >> 51;
    h.v[1] &= kMask51;
    h.v[2] += c;
    c = h.v[2] >> 51;
    h.v[2] &= kMask51;
    h.v[3] += c;
    c = h.v[3] >> 51;
    h.v[3] &= kMask51;
    h.v[4] += c;
    c = h.v[4] >> 51;
    h.v[4] &= kMask51;
    h.v[0] += c * 19;  // c < 2^13 for limbs below 2^64
    return h;
}

// f - g as f + 4p - g, so no limb goes negative; without a carry pass the limbs stay below
// 2^54, enough for an operand of mul or sq only.
inline Fe subLoose(const Fe& f, const Fe& g) {
    constexpr uint64_t kFourP0 = 4 * ((uint64_t(1) << 51) - 19);  // 2^53 - 76
    constexpr uint64_t kFourP = 4 * ((uint64_t(1) << 51) - 1);    // 2^53 - 4
    return {{f.v[0] + kFourP0 - g.v[0], f.v[1] + kFourP - g.v[1], f.v[2] + kFourP - g.v[2],
             f.v[3] + kFourP - g.v[3], f.v[4] + kFourP - g.v[4]}};
}

inline Fe sub(const Fe& f, const Fe& g) {
    return carry(subLoose(f, g));
}

inline Fe neg(const Fe& f) {
    return sub(zero(), f);
}

// Reduces five 128-bit column sums (each < 2^115) to carried limbs.
inline Fe reduceColumns(u128 t0, u128 t1, u128 t2, u128 t3, u128 t4) {
    Fe h;
    t1 += uint64_t(t0 >> 51);
    h.v[0] = uint64_t(t0) & kMask51;
    t2 += uint64_t(t1 >> 51);
    h.v[1] = uint64_t(t1) & kMask51;
    t3 += uint64_t(t2 >> 51);
    h.v[2] = uint64_t(t2) & kMask51;
    t4 += uint64_t(t3 >> 51);
    h.v[3] = uint64_t(t3) & kMask51;
    uint64_t top = uint64_t(t4 >> 51);  // < 2^64
    h.v[4] = uint64_t(t4) & kMask51;
    u128 low = u128(h.v[0]) + u128(top) * 19;  // < 2^69
    h.v[0] = uint64_t(low) & kMask51;
    h.v[1] += uint64_t(low >> 51);  // h1 < 2^51 + 2^18
    return h;
}

inline Fe mul(const Fe& f, const Fe& g) {
    const uint64_t f0 = f.v[0], f1 = f.v[1], f2 = f.v[2], f3 = f.v[3], f4 = f.v[4];
    const uint64_t g0 = g.v[0], g1 = g.v[1], g2 = g.v[2], g3 = g.v[3], g4 = g.v[4];
    // Limbs above the fifth wrap around times 19; 19 * g < 2^59 still fits a word.
    const uint64_t g1x19 = g1 * 19, g2x19 = g2 * 19, g3x19 = g3 * 19, g4x19 = g4 * 19;
    u128 t0 =
        u128(f0) * g0 + u128(f1) * g4x19 + u128(f2) * g3x19 + u128(f3) * g2x19 + u128(f4) * g1x19;
    u128 t1 =
        u128(f0) * g1 + u128(f1) * g0 + u128(f2) * g4x19 + u128(f3) * g3x19 + u128(f4) * g2x19;
    u128 t2 = u128(f0) * g2 + u128(f1) * g1 + u128(f2) * g0 + u128(f3) * g4x19 + u128(f4) * g3x19;
    u128 t3 = u128(f0) * g3 + u128(f1) * g2 + u128(f2) * g1 + u128(f3) * g0 + u128(f4) * g4x19;
    u128 t4 = u128(f0) * g4 + u128(f1) * g3 + u128(f2) * g2 + u128(f3) * g1 + u128(f4) * g0;
    return reduceColumns(t0, t1, t2, t3, t4);
}

inline Fe sq(const Fe& f) {
    const uint64_t f0 = f.v[0], f1 = f.v[1], f2 = f.v[2], f3 = f.v[3], f4 = f.v[4];
    const uint64_t f0x2 = f0 * 2, f1x2 = f1 * 2;
    const uint64_t f1x38 = f1 * 38, f2x38 = f2 * 38, f3x38 = f3 * 38;
    const uint64_t f3x19 = f3 * 19, f4x19 = f4 * 19;
    u128 t0 = u128(f0) * f0 + u128(f1x38) * f4 + u128(f2x38) * f3;
    u128 t1 = u128(f0x2) * f1 + u128(f2x38) * f4 + u128(f3x19) * f3;
    u128 t2 = u128(f0x2) * f2 + u128(f1) * f1 + u128(f3x38) * f4;
    u128 t3 = u128(f0x2) * f3 + u128(f1x2) * f2 + u128(f4x19) * f4;
    u128 t4 = u128(f0x2) * f4 + u128(f1x2) * f3 + u128(f2) * f2;
    return reduceColumns(t0, t1, t2, t3, t4);
}

inline Fe sqTimes(Fe f, int n) {
    for (int i = 0; i < n; ++i) {
        f = sq(f);
    }
    return f;
}

// f times a constant below 2^32.
inline Fe mulSmall(const Fe& f, uint32_t k) {
    return reduceColumns(u128(f.v[0]) * k, u128(f.v[1]) * k, u128(f.v[2]) * k, u128(f.v[3]) * k,
                         u128(f.v[4]) * k);
}

// Swaps f and g when bit is 1, without a branch.
inline void cswap(Fe& f, Fe& g, uint64_t bit) {
    const uint64_t mask = 0 - bit;
    for (int i = 0; i < 5; ++i) {
        uint64_t x = (f.v[i] ^ g.v[i]) & mask;
        f.v[i] ^= x;
        g.v[i] ^= x;
    }
}

// Takes g when bit is 1, without a branch.
inline void cmov(Fe& f, const Fe& g, uint64_t bit) {
    const uint64_t mask = 0 - bit;
    for (int i = 0; i < 5; ++i) {
        f.v[i] ^= (f.v[i] ^ g.v[i]) & mask;
    }
}

// The 255 low bits of 32 little-endian bytes; bit 255 is ignored.
Fe fromBytes(const uint8_t s[32]);
// The canonical little-endian encoding (value fully reduced below p).
void toBytes(uint8_t s[32], const Fe& f);
// z^(p - 2) = 1 / z (and 0 for 0).
Fe invert(const Fe& z);
// z^((p - 5) / 8), the core of the square root.
Fe pow22523(const Fe& z);
// Whether the canonical value is odd (the Ed25519 "negative" x).
bool isNegative(const Fe& f);
// Compares canonical encodings (public values only: the result is a branch).
bool equal(const Fe& f, const Fe& g);
// Whether the value is 0 mod p (public values only).
bool isZero(const Fe& f);

}  // namespace ov::field
