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

// Reduces five 128-bit column sums to carried limbs in two passes whose five carries are
// independent of each other, so the passes cost two steps of latency rather than five.
// Bounds: with operands below 2^54 (F G < 2^108), t0 < 77 F G, t1 < 59 F G and t4 < 5 F G,
// so every carry of the first pass is below 2^63.3 and 19 times the top one below 2^63.6:
// each r fits its word. The second pass carries at most 2^13 per limb (19 * 2^13 < 2^18).
inline Fe reduceColumns(u128 t0, u128 t1, u128 t2, u128 t3, u128 t4) {
    const uint64_t r0 = (uint64_t(t0) & kMask51) + 19 * uint64_t(t4 >> 51);
    const uint64_t r1 = (uint64_t(t1) & kMask51) + uint64_t(t0 >> 51);
    const uint64_t r2 = (uint64_t(t2) & kMask51) + uint64_t(t1 >> 51);
    const uint64_t r3 = (uint64_t(t3) & kMask51) + uint64_t(t2 >> 51);
    const uint64_t r4 = (uint64_t(t4) & kMask51) + uint64_t(t3 >> 51);
    return {{(r0 & kMask51) + 19 * (r4 >> 51), (r1 & kMask51) + (r0 >> 51),
             (r2 & kMask51) + (r1 >> 51), (r3 & kMask51) + (r2 >> 51),
             (r4 & kMask51) + (r3 >> 51)}};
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
// 1 / z (and 0 for 0) in variable time, for public values only: several times faster than
// invert.
Fe invertVartime(const Fe& z);
// z^((p - 5) / 8), the core of the square root.
Fe pow22523(const Fe& z);
// Whether the canonical value is odd (the Ed25519 "negative" x).
bool isNegative(const Fe& f);
// Compares canonical encodings (public values only: the result is a branch).
bool equal(const Fe& f, const Fe& g);
// Whether the value is 0 mod p (public values only).
bool isZero(const Fe& f);

}  // namespace ov::field
