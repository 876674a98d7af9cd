#include "crypto/scalar25519.hpp"

#include "crypto/constant_time.hpp"
#include "crypto/little_endian.hpp"

namespace ov::scalar {

namespace {

// L in little-endian bytes: 16 bytes of its low part, zeros, and 2^252 as 0x10 in byte 31.
constexpr uint8_t kOrder[kScalarSize] = {
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};

// Barrett reduction in 64-bit words (b = 2^64, L below b^4): for x below b^8, with
// mu = floor(b^8 / L), q = floor(floor(x / b^3) mu / b^5) is at most 2 below floor(x / L),
// so r = x - q L, computed mod b^5, is below 3 L and two masked subtractions of L finish it.
constexpr int kWords = 4;
constexpr uint64_t kL[kWords] = {0x5812631a5cf5d3ed, 0x14def9dea2f79cd6, 0, 0x1000000000000000};
constexpr uint64_t kMu[5] = {0xed9ce5a30a2c131b, 0x2106215d086329a7, 0xffffffffffffffeb,
                             0xffffffffffffffff, 0xf};

using u128 = unsigned __int128;

// out[0 .. n + m) = a[0 .. n) * b[0 .. m), schoolbook.
void mulWords(uint64_t* out, const uint64_t* a, int n, const uint64_t* b, int m) {
    for (int i = 0; i < n + m; ++i) {
        out[i] = 0;
    }
    for (int i = 0; i < n; ++i) {
        uint64_t carry = 0;
        for (int j = 0; j < m; ++j) {
            const u128 t = u128(a[i]) * b[j] + out[i + j] + carry;
            out[i + j] = uint64_t(t);
            carry = uint64_t(t >> 64);
        }
        out[i + m] = carry;
    }
}

// r -= L when r >= L, by a masked subtraction (no branch on r).
void subtractLOnce(uint64_t r[5]) {
    uint64_t d[5];
    uint64_t borrow = 0;
    for (int i = 0; i < 5; ++i) {
        const uint64_t li = i < kWords ? kL[i] : 0;
        const u128 t = u128(r[i]) - li - borrow;
        d[i] = uint64_t(t);
        borrow = uint64_t(t >> 64) & 1;
    }
    const uint64_t keep = 0 - borrow;  // all ones iff r < L
    for (int i = 0; i < 5; ++i) {
        r[i] = (r[i] & keep) | (d[i] & ~keep);
    }
}

// x[0 .. 8) mod L into 32 little-endian bytes.
void reduceWords(uint8_t out[kScalarSize], uint64_t x[8]) {
    uint64_t q2[10], qL[9], r[5];
    mulWords(q2, x + 3, 5, kMu, 5);       // floor(x / b^3) mu
    mulWords(qL, q2 + 5, 5, kL, kWords);  // q L, of which the low five words are used
    uint64_t borrow = 0;
    for (int i = 0; i < 5; ++i) {
        const u128 t = u128(x[i]) - qL[i] - borrow;
        r[i] = uint64_t(t);
        borrow = uint64_t(t >> 64) & 1;
    }
    subtractLOnce(r);
    subtractLOnce(r);
    for (int w = 0; w < kWords; ++w) {
        for (int i = 0; i < 8; ++i) {
            out[8 * w + i] = uint8_t(r[w] >> (8 * i));
        }
    }
    secureWipe(q2, sizeof q2);
    secureWipe(qL, sizeof qL);
    secureWipe(r, sizeof r);
}

}  // namespace

void reduce(uint8_t out[kScalarSize], const uint8_t in[64]) {
    uint64_t x[8];
    for (int i = 0; i < 8; ++i) {
        x[i] = loadLittleEndian64(in + 8 * i);
    }
    reduceWords(out, x);
    secureWipe(x, sizeof x);
}

void mulAdd(uint8_t out[kScalarSize], const uint8_t a[kScalarSize], const uint8_t b[kScalarSize],
            const uint8_t c[kScalarSize]) {
    uint64_t x[kWords], y[kWords], z[8];
    for (int i = 0; i < kWords; ++i) {
        x[i] = loadLittleEndian64(a + 8 * i);
        y[i] = loadLittleEndian64(b + 8 * i);
    }
    mulWords(z, x, kWords, y, kWords);
    // a b + c < (2^256 - 1)^2 + 2^256 < 2^512: the carry stops inside the eight words.
    uint64_t carry = 0;
    for (int i = 0; i < 8; ++i) {
        const u128 t = u128(z[i]) + (i < kWords ? loadLittleEndian64(c + 8 * i) : 0) + carry;
        z[i] = uint64_t(t);
        carry = uint64_t(t >> 64);
    }
    reduceWords(out, z);
    secureWipe(x, sizeof x);
    secureWipe(y, sizeof y);
    secureWipe(z, sizeof z);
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
