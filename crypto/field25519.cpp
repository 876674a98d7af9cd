#include "crypto/field25519.hpp"

#include "crypto/constant_time.hpp"
#include "crypto/little_endian.hpp"

namespace ov::field {

namespace {

// z^(2^250 - 1), shared by invert and pow22523; also returns z^11.
Fe pow2To250Minus1(const Fe& z, Fe& z11) {
    Fe z2 = sq(z);
    Fe z9 = mul(sqTimes(z2, 2), z);
    z11 = mul(z9, z2);
    Fe z_5_0 = mul(sq(z11), z9);  // z^(2^5 - 1)
    Fe z_10_0 = mul(sqTimes(z_5_0, 5), z_5_0);
    Fe z_20_0 = mul(sqTimes(z_10_0, 10), z_10_0);
    Fe z_40_0 = mul(sqTimes(z_20_0, 20), z_20_0);
    Fe z_50_0 = mul(sqTimes(z_40_0, 10), z_10_0);
    Fe z_100_0 = mul(sqTimes(z_50_0, 50), z_50_0);
    Fe z_200_0 = mul(sqTimes(z_100_0, 100), z_100_0);
    Fe z_250_0 = mul(sqTimes(z_200_0, 50), z_50_0);
    return z_250_0;
}

}  // namespace

Fe fromBytes(const uint8_t s[32]) {
    return {{loadLittleEndian64(s) & kMask51, (loadLittleEndian64(s + 6) >> 3) & kMask51,
             (loadLittleEndian64(s + 12) >> 6) & kMask51,
             (loadLittleEndian64(s + 19) >> 1) & kMask51,
             (loadLittleEndian64(s + 24) >> 12) & kMask51}};
}

void toBytes(uint8_t s[32], const Fe& f) {
    // Two carry passes leave every limb below 2^51, so the value is below 2^255.
    Fe h = carry(carry(f));
    // q = 1 exactly when h >= p, found by propagating the carry of h + 19 through the limbs.
    uint64_t q = (h.v[0] + 19) >> 51;
    q = (h.v[1] + q) >> 51;
    q = (h.v[2] + q) >> 51;
    q = (h.v[3] + q) >> 51;
    q = (h.v[4] + q) >> 51;
    // h - q * p = h + 19 q - q * 2^255: add, carry, drop bit 255.
    h.v[0] += 19 * q;
    h.v[1] += h.v[0] >> 51;
    h.v[0] &= kMask51;
    h.v[2] += h.v[1] >> 51;
    h.v[1] &= kMask51;
    h.v[3] += h.v[2] >> 51;
    h.v[2] &= kMask51;
    h.v[4] += h.v[3] >> 51;
    h.v[3] &= kMask51;
    h.v[4] &= kMask51;

    const uint64_t words[4] = {h.v[0] | h.v[1] << 51, h.v[1] >> 13 | h.v[2] << 38,
                               h.v[2] >> 26 | h.v[3] << 25, h.v[3] >> 39 | h.v[4] << 12};
    for (int w = 0; w < 4; ++w) {
        for (int i = 0; i < 8; ++i) {
            s[8 * w + i] = uint8_t(words[w] >> (8 * i));
        }
    }
    secureWipe(&h, sizeof h);
}

Fe invert(const Fe& z) {
    Fe z11;
    Fe t = pow2To250Minus1(z, z11);
    Fe result = mul(sqTimes(t, 5), z11);  // z^(2^255 - 32 + 11) = z^(p - 2)
    secureWipe(&t, sizeof t);
    secureWipe(&z11, sizeof z11);
    return result;
}

Fe pow22523(const Fe& z) {
    Fe z11;
    Fe t = pow2To250Minus1(z, z11);
    Fe result = mul(sqTimes(t, 2), z);  // z^(2^252 - 4 + 1)
    secureWipe(&t, sizeof t);
    secureWipe(&z11, sizeof z11);
    return result;
}

bool isNegative(const Fe& f) {
    uint8_t s[32];
    toBytes(s, f);
    return s[0] & 1;
}

bool equal(const Fe& f, const Fe& g) {
    uint8_t a[32], b[32];
    toBytes(a, f);
    toBytes(b, g);
    return constantTimeEqual(a, b, 32);
}

bool isZero(const Fe& f) {
    uint8_t s[32];
    toBytes(s, f);
    uint8_t bits = 0;
    for (uint8_t b : s) {
        bits |= b;
    }
    return bits == 0;
}

}  // namespace ov::field
