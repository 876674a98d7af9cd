#include "crypto/scalar25519.hpp"

#include "crypto/constant_time.hpp"

namespace ov::scalar {

namespace {

// L in little-endian bytes: 16 bytes of its low part, zeros, and 2^252 as 0x10 in byte 31.
constexpr uint8_t kOrder[kScalarSize] = {
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};

// Values are held in signed 21-bit limbs, s[i] weighing 2^(21 i); 12 limbs span 252 bits, so
// limb 12 and up weigh multiples of 2^252 = -(L - 2^252) mod L and fold onto six limbs 12
// places lower with the limbs of 2^252 - L below (that value is negative: the signs mix).
constexpr int kWide = 24;  // limbs of a 512-bit value (the last one holds 29 bits)
constexpr int64_t kLimbMask = (int64_t(1) << 21) - 1;
constexpr int64_t kFold[6] = {666643, 470296, 654183, -997805, 136657, -683901};

int64_t load3(const uint8_t* p) {
    return int64_t(p[0]) | int64_t(p[1]) << 8 | int64_t(p[2]) << 16;
}
int64_t load4(const uint8_t* p) {
    return load3(p) | int64_t(p[3]) << 24;
}

// Limb i of a little-endian value of 32 or 64 bytes; the top limb takes all remaining bits.
int64_t limb(const uint8_t* in, int bytes, int i, int limbs) {
    const int bit = 21 * i;
    const int byte = bit / 8;
    const int64_t value = byte + 4 <= bytes ? load4(in + byte) : load3(in + byte);
    return i == limbs - 1 ? value >> (bit % 8) : (value >> (bit % 8)) & kLimbMask;
}

void fold(int64_t s[], int i) {
    for (int j = 0; j < 6; ++j) {
        s[i - 12 + j] += s[i] * kFold[j];
    }
    s[i] = 0;
}

// Rounding carry from limb i into limb i + 1, leaving s[i] in [-2^20, 2^20).
void carryRound(int64_t s[], int i) {
    const int64_t c = (s[i] + (int64_t(1) << 20)) >> 21;
    s[i + 1] += c;
    s[i] -= c * (int64_t(1) << 21);
}

// Floor carry, leaving s[i] in [0, 2^21).
void carryFloor(int64_t s[], int i) {
    const int64_t c = s[i] >> 21;
    s[i + 1] += c;
    s[i] -= c * (int64_t(1) << 21);
}

// Reduces s[0 .. 23] (limbs within +-2^21 after a rounding pass, or raw 21-bit loads) mod L.
// The order of folds and carries keeps every product far inside 64 bits: a limb below 2^22
// times a constant below 2^20, summed six times.
void reduceWide(uint8_t out[kScalarSize], int64_t s[kWide + 1]) {
    for (int i = 23; i >= 18; --i) {
        fold(s, i);
    }
    for (int i = 6; i <= 16; i += 2) {
        carryRound(s, i);
    }
    for (int i = 7; i <= 15; i += 2) {
        carryRound(s, i);
    }
    for (int i = 17; i >= 12; --i) {
        fold(s, i);
    }
    for (int i = 0; i <= 10; i += 2) {
        carryRound(s, i);
    }
    for (int i = 1; i <= 11; i += 2) {
        carryRound(s, i);
    }
    // Twice more: fold limb 12 and carry all the way up, until the value sits in 0 .. L-ish
    // with every limb in [0, 2^21); the second pass leaves limb 12 at 0.
    for (int pass = 0; pass < 2; ++pass) {
        fold(s, 12);
        for (int i = 0; i <= (pass == 0 ? 11 : 10); ++i) {
            carryFloor(s, i);
        }
    }
    // Twelve 21-bit limbs into 32 bytes.
    uint64_t bits = 0;
    int have = 0, o = 0;
    for (int i = 0; i < 12; ++i) {
        bits |= uint64_t(s[i]) << have;
        have += 21;
        while (have >= 8 && o < int(kScalarSize)) {
            out[o++] = uint8_t(bits);
            bits >>= 8;
            have -= 8;
        }
    }
    while (o < int(kScalarSize)) {
        out[o++] = uint8_t(bits);
        bits >>= 8;
    }
}

}  // namespace

void reduce(uint8_t out[kScalarSize], const uint8_t in[64]) {
    int64_t s[kWide + 1] = {};
    for (int i = 0; i < kWide; ++i) {
        s[i] = limb(in, 64, i, kWide);
    }
    reduceWide(out, s);
    secureWipe(s, sizeof s);
}

void mulAdd(uint8_t out[kScalarSize], const uint8_t a[kScalarSize], const uint8_t b[kScalarSize],
            const uint8_t c[kScalarSize]) {
    // 12 limbs of each (the top one up to 25 bits for a full 32-byte value).
    int64_t x[12], y[12], s[kWide + 1] = {};
    for (int i = 0; i < 12; ++i) {
        x[i] = limb(a, 32, i, 12);
        y[i] = limb(b, 32, i, 12);
        s[i] = limb(c, 32, i, 12);
    }
    // Each column collects at most 12 products below 2^46: below 2^50.
    for (int i = 0; i < 12; ++i) {
        for (int j = 0; j < 12; ++j) {
            s[i + j] += x[i] * y[j];
        }
    }
    for (int i = 0; i <= 22; i += 2) {
        carryRound(s, i);
    }
    for (int i = 1; i <= 21; i += 2) {
        carryRound(s, i);
    }
    reduceWide(out, s);
    secureWipe(x, sizeof x);
    secureWipe(y, sizeof y);
    secureWipe(s, sizeof s);
}

bool isCanonical(const uint8_t s[kScalarSize]) {
    for (int i = 31; i >= 0; --i) {
        if (s[i] > kOrder[i]) {
            return false;
        }
        if (s[i] < kOrder[i]) {
            return true;
        }
    }
    return false;  // s == L
}

}  // namespace ov::scalar
