// Variable-time inversion mod p = 2^255 - 19 by Bernstein and Yang's divsteps ("Fast
// constant-time gcd computation and modular inversion", 2019), in batches of 62: each batch
// finds, from the low 64 bits of f and g alone, the matrix that 62 divsteps apply to them,
// then applies it to the full f and g and to the coefficients d and e that keep
// f = d z and g = e z (mod p). Branches and loop counts follow the value: public values only.

#include <cstring>

#include "crypto/field25519.hpp"

namespace ov::field {

namespace {

using i128 = __int128;

constexpr int kBatch = 62;
constexpr uint64_t kMask62 = (uint64_t(1) << kBatch) - 1;
constexpr int kLimbs = 5;  // 310 bits: a signed value of up to 256 bits and its sign
// More than enough: 742 divsteps reach g = 0 for any 256-bit input (the paper's bound).
constexpr int kMaxBatches = 13;

// Signed radix-2^62 value: limbs 0 .. 3 in [0, 2^62), the top limb carries the sign.
struct Signed62 {
    int64_t v[kLimbs];
};

constexpr Signed62 kP = {
    {int64_t(kMask62 - 18), int64_t(kMask62), int64_t(kMask62), int64_t(kMask62), 127}};

// p^-1 mod 2^62 by Newton's iteration (each step doubles the correct low bits).
constexpr uint64_t inverseOfPMod2To62() {
    const uint64_t p0 = uint64_t(kP.v[0]);
    uint64_t x = p0;  // correct to 3 bits for any odd p0
    for (int i = 0; i < 5; ++i) {
        x *= 2 - p0 * x;
    }
    return x & kMask62;
}
constexpr uint64_t kPInverse = inverseOfPMod2To62();

// 2^62 (f', g') = [[u, v], [q, r]] (f, g); |u| + |v| and |q| + |r| stay at most 2^62.
struct Matrix {
    int64_t u, v, q, r;
};

// 62 divsteps on the low words of f and g (f odd); delta carries over between batches.
// Runs of zeros at the bottom of g are stepped over at once.
Matrix divsteps(int64_t& delta, uint64_t f, uint64_t g) {
    // Wrapping unsigned arithmetic; the final values fit int64_t.
    uint64_t u = 1, v = 0, q = 0, r = 1;
    int left = kBatch;
    for (;;) {
        const int zeros = __builtin_ctzll(g | (uint64_t(1) << left));
        g >>= zeros;
        u <<= zeros;
        v <<= zeros;
        delta += zeros;
        left -= zeros;
        if (left == 0) {
            break;
        }
        // g is odd. When delta > 0 the step is (1 - delta, g, (g - f) / 2): that is
        // (delta, f, g) <- (-delta, g, -f) first and then the step for delta <= 0,
        // (1 + delta, f, (g + f) / 2). The choice is masked: it is a coin toss that a
        // branch would mispredict half the time.
        const uint64_t swap = 0 - uint64_t(delta > 0);
        const uint64_t fg = (f ^ g) & swap, uq = (u ^ q) & swap, vr = (v ^ r) & swap;
        f ^= fg;
        g = ((g ^ fg) ^ swap) - swap;
        u ^= uq;
        q = ((q ^ uq) ^ swap) - swap;
        v ^= vr;
        r = ((r ^ vr) ^ swap) - swap;
        delta = int64_t((uint64_t(delta) ^ swap) - swap) + 1;
        g = (g + f) >> 1;
        q += u;
        r += v;
        u <<= 1;
        v <<= 1;
        --left;
    }
    return {int64_t(u), int64_t(v), int64_t(q), int64_t(r)};
}

// (a, b) <- (M (a, b) + (ma, mb) p) / 2^62, where the multiples of p make the division exact.
// Every column stays far inside 128 bits: |entries| <= 2^62 times limbs below 2^63.
void applyMatrix(const Matrix& m, Signed62& a, Signed62& b, int64_t ma, int64_t mb) {
    i128 ca = i128(m.u) * a.v[0] + i128(m.v) * b.v[0] + i128(ma) * kP.v[0];
    i128 cb = i128(m.q) * a.v[0] + i128(m.r) * b.v[0] + i128(mb) * kP.v[0];
    ca >>= kBatch;  // the low 62 bits are zero
    cb >>= kBatch;
    for (int i = 1; i < kLimbs; ++i) {
        ca += i128(m.u) * a.v[i] + i128(m.v) * b.v[i] + i128(ma) * kP.v[i];
        cb += i128(m.q) * a.v[i] + i128(m.r) * b.v[i] + i128(mb) * kP.v[i];
        a.v[i - 1] = int64_t(uint64_t(ca) & kMask62);
        b.v[i - 1] = int64_t(uint64_t(cb) & kMask62);
        ca >>= kBatch;
        cb >>= kBatch;
    }
    a.v[kLimbs - 1] = int64_t(ca);
    b.v[kLimbs - 1] = int64_t(cb);
}

bool isNegativeValue(const Signed62& a) {
    return a.v[kLimbs - 1] < 0;
}

// a + sign p with the limbs carried back into range; sign is +1 or -1.
void addP(Signed62& a, int sign) {
    int64_t carry = 0;
    for (int i = 0; i < kLimbs; ++i) {
        const int64_t t = a.v[i] + sign * kP.v[i] + carry;
        if (i < kLimbs - 1) {
            a.v[i] = int64_t(uint64_t(t) & kMask62);
            carry = t >> kBatch;
        } else {
            a.v[i] = t;
        }
    }
}

// Whether a >= p, for a non-negative a.
bool atLeastP(const Signed62& a) {
    for (int i = kLimbs - 1; i >= 0; --i) {
        if (a.v[i] != kP.v[i]) {
            return a.v[i] > kP.v[i];
        }
    }
    return true;
}

// From [0, p) to [0, p) again after an update that left the value in (-p, 2p).
void normalize(Signed62& a) {
    if (isNegativeValue(a)) {
        addP(a, 1);
    } else if (atLeastP(a)) {
        addP(a, -1);
    }
}

// (d, e) <- (M (d, e) + (md, me) p) / 2^62 with md, me chosen so that the division is exact;
// d and e in [0, p) before and after.
void applyToDe(const Matrix& m, Signed62& d, Signed62& e) {
    const uint64_t lowD = uint64_t(m.u) * uint64_t(d.v[0]) + uint64_t(m.v) * uint64_t(e.v[0]);
    const uint64_t lowE = uint64_t(m.q) * uint64_t(d.v[0]) + uint64_t(m.r) * uint64_t(e.v[0]);
    const int64_t md = int64_t((0 - lowD * kPInverse) & kMask62);  // in [0, 2^62)
    const int64_t me = int64_t((0 - lowE * kPInverse) & kMask62);
    applyMatrix(m, d, e, md, me);
    // |M (d, e)| <= 2^62 p and md p < 2^62 p: the quotients lie in (-p, 2p).
    normalize(d);
    normalize(e);
}

Signed62 fromCanonical(const uint8_t s[32]) {
    uint64_t w[5] = {};
    std::memcpy(w, s, 32);  // little-endian hosts only (x86-64, the targets of this code)
    Signed62 a;
    for (int i = 0; i < kLimbs; ++i) {
        const int bit = kBatch * i, word = bit / 64, shift = bit % 64;
        uint64_t x = w[word] >> shift;
        if (shift > 64 - kBatch && word + 1 < 5) {
            x |= w[word + 1] << (64 - shift);
        }
        a.v[i] = int64_t(x & kMask62);
    }
    return a;
}

void toCanonical(uint8_t s[32], const Signed62& a) {
    uint64_t w[4] = {};
    for (int i = 0; i < kLimbs; ++i) {
        const int bit = kBatch * i, word = bit / 64, shift = bit % 64;
        const uint64_t x = uint64_t(a.v[i]);
        if (word < 4) {
            w[word] |= x << shift;
        }
        if (shift > 0 && word + 1 < 4) {
            w[word + 1] |= x >> (64 - shift);
        }
    }
    std::memcpy(s, w, 32);
}

bool isZeroValue(const Signed62& a) {
    int64_t bits = 0;
    for (int64_t limb : a.v) {
        bits |= limb;
    }
    return bits == 0;
}

}  // namespace

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);

Fe invertVartime(const Fe& z) {
    uint8_t bytes[32];
    toBytes(bytes, z);
    Signed62 f = kP, g = fromCanonical(bytes);
    Signed62 d = {}, e = {{1, 0, 0, 0, 0}};
    int64_t delta = 1;
    for (int batch = 0; batch < kMaxBatches && !isZeroValue(g); ++batch) {
        const Matrix m = divsteps(delta, uint64_t(f.v[0]) | uint64_t(f.v[1]) << kBatch,
                                  uint64_t(g.v[0]) | uint64_t(g.v[1]) << kBatch);
        applyMatrix(m, f, g, 0, 0);  // exact: M was made from f and g
        applyToDe(m, d, e);
    }
    // Now f = +-gcd(p, z) = +-1 (or +-p for z = 0, where d = 0 gives the 0 Fermat gives) and
    // f = d z, so 1 / z = d f.
    if (isNegativeValue(f)) {
        for (int64_t& limb : d.v) {
            limb = -limb;
        }
        // -d in (-p, 0]: carry the negated limbs back into range, then add p.
        int64_t carry = 0;
        for (int i = 0; i < kLimbs; ++i) {
            const int64_t t = d.v[i] + carry;
            d.v[i] = i < kLimbs - 1 ? int64_t(uint64_t(t) & kMask62) : t;
            carry = t >> kBatch;
        }
        normalize(d);
    }
    toCanonical(bytes, d);
    return fromBytes(bytes);
}

}  // namespace ov::field
