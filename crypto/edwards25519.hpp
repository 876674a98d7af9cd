#pragma once
// The twisted Edwards curve -x^2 + y^2 = 1 + d x^2 y^2 of Ed25519 (RFC 8032 5.1) in extended
// coordinates (X : Y : Z : T), x = X/Z, y = Y/Z, x y = T/Z.

#include <cstdint>

#include "base/cpu_features.hpp"
#include "crypto/field25519.hpp"

namespace ov::edwards {

struct Point {
    field::Fe x, y, z, t;
};

Point identity();
// The base point B of RFC 8032.
const Point& basePoint();
Point negate(const Point& p);

// [scalar] B for a little-endian scalar below 2^255 (clamped or reduced), in constant time:
// 52 signed radix-32 digits, each looked up in a precomputed row of 16 affine multiples of
// 1024^i B by reading the whole row, so neither branches nor addresses depend on the scalar.
// level picks how the rows are read (SSE2, or portable code for Scalar); it must be supported.
Point scalarMultBase(const uint8_t scalar[32]);
Point scalarMultBase(const uint8_t scalar[32], SimdLevel level);
// [a] p + [b] B for public scalars below 2^253 (reduced mod L), in variable time: width-5
// NAF over odd multiples of p and width-8 NAF over a precomputed table of odd multiples of B,
// sharing one chain of doublings. Never use it with a secret.
Point doubleScalarMultVartime(const uint8_t a[32], const Point& p, const uint8_t b[32]);
// Whether [8] p is the identity: p is one of the 8 points of small order.
bool hasSmallOrder(const Point& p);

// The 32-byte encoding: y with the parity of x in bit 255.
void encode(uint8_t out[32], const Point& p);
// The same for a public point, with the variable-time inversion.
void encodeVartime(uint8_t out[32], const Point& p);
// Two encodings sharing one field inversion.
void encodePair(uint8_t outP[32], const Point& p, uint8_t outQ[32], const Point& q);
// RFC 8032 5.1.3 decoding: false when y is not below p, when x^2 = (y^2 - 1) / (d y^2 + 1)
// has no root, or when x = 0 comes with the sign bit set.
bool decode(Point& p, const uint8_t in[32]);

}  // namespace ov::edwards
