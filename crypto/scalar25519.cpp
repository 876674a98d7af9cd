#include "crypto/scalar25519.hpp"

#include "crypto/constant_time.hpp"

namespace ov::scalar {

namespace {

constexpr int kLimbs = 64;

// L in little-endian bytes: 16 bytes of its low part, zeros, and 2^252 as 0x10 in byte 31.
constexpr uint8_t kOrder[kScalarSize] = {
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};

// Reduces a value held as 64 signed limbs, x[i] weighing 2^(8i); the limbs start as bytes or
// as column sums of byte products (< 2^21), so 16 * limb * 255 stays far inside 64 bits.
void reduceLimbs(uint8_t out[kScalarSize], int64_t x[kLimbs]) {
    // 2^256 = 16 * 2^252 = -16 * (L - 2^252) mod L: each limb from 2^256 up is folded into the
    // 20 limbs 32 places below it (the low part of L spans 16 of them), keeping those limbs
    // in [-128, 128). The carry dies out over the four limbs past the low part of L and
    // lands, at most a few units, on the limb 12 below the folded one.
    for (int i = kLimbs - 1; i >= 32; --i) {
        int64_t carry = 0;
        int j = i - 32;
        for (; j < i - 12; ++j) {
            x[j] += carry - 16 * x[i] * kOrder[j - (i - 32)];
            carry = (x[j] + 128) >> 8;
            x[j] -= carry * 256;
        }
        x[j] += carry;
        x[i] = 0;
    }
    // The value now sits in x[0..31]; remove floor(x[31] / 16) multiples of L, which leaves
    // it in (-L, L), then add L back once if it came out negative (carry = -1).
    int64_t carry = 0;
    const int64_t multiple = x[31] >> 4;
    for (int j = 0; j < 32; ++j) {
        x[j] += carry - multiple * kOrder[j];
        carry = x[j] >> 8;
        x[j] &= 255;
    }
    for (int j = 0; j < 32; ++j) {
        x[j] -= carry * kOrder[j];
    }
    for (int i = 0; i < 32; ++i) {
        x[i + 1] += x[i] >> 8;
        out[i] = uint8_t(x[i] & 255);
    }
}

}  // namespace

void reduce(uint8_t out[kScalarSize], const uint8_t in[64]) {
    int64_t x[kLimbs];
    for (int i = 0; i < kLimbs; ++i) {
        x[i] = in[i];
    }
    reduceLimbs(out, x);
    secureWipe(x, sizeof x);
}

void mulAdd(uint8_t out[kScalarSize], const uint8_t a[kScalarSize], const uint8_t b[kScalarSize],
            const uint8_t c[kScalarSize]) {
    int64_t x[kLimbs] = {};
    for (int i = 0; i < 32; ++i) {
        x[i] = c[i];
    }
    // Each column collects at most 32 byte products: below 2^21.
    for (int i = 0; i < 32; ++i) {
        for (int j = 0; j < 32; ++j) {
            x[i + j] += int64_t(a[i]) * b[j];
        }
    }
    reduceLimbs(out, x);
    secureWipe(x, sizeof x);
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
