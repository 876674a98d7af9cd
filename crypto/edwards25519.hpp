#pragma once
// The twisted Edwards curve -x^2 + y^2 = 1 + d x^2 y^2 of Ed25519 (RFC 8032 5.1) in extended
// coordinates (X : Y : Z : T), x = X/Z, y = Y/Z, x y = T/Z.

#include <cstdint>

#include "crypto/field25519.hpp"

namespace ov::edwards {

struct Point {
    field::Fe x, y, z, t;
};

// A point prepared as the second operand of additions: (Y + X, Y - X, 2 Z, 2 d T).
struct Cached {
    field::Fe yPlusX, yMinusX, z2, t2d;
};

Point identity();
// The base point B of RFC 8032.
const Point& basePoint();

// p + q with the unified formula, complete on this curve (also for p == q).
Point add(const Point& p, const Point& q);
Point add(const Point& p, const Cached& q);
Cached toCached(const Point& p);
Point dbl(const Point& p);
Point negate(const Point& p);

// [scalar] p for a little-endian scalar below 2^255 (clamped or reduced): signed 4-bit
// windows over a table of p .. 8p, read in full for every window, so neither branches nor
// memory addresses depend on the scalar.
Point scalarMult(const Point& p, const uint8_t scalar[32]);
// [scalar] B, same contract, from a table of j 256^i B built once on first use: 64
// additions and 4 doublings.
Point scalarMultBase(const uint8_t scalar[32]);

// The 32-byte encoding: y with the parity of x in bit 255.
void encode(uint8_t out[32], const Point& p);
// Decodes a public encoding; false when x^2 = (y^2 - 1) / (d y^2 + 1) has no root. Like the
// compact reference arithmetic, y is taken mod p and x = 0 with the sign bit set is kept.
bool decode(Point& p, const uint8_t in[32]);

}  // namespace ov::edwards
