#include "crypto/edwards25519.hpp"

#include "crypto/constant_time.hpp"

namespace ov::edwards {

using namespace field;

namespace {

struct Constants {
    Fe d;       // -121665 / 121666
    Fe d2;      // 2 d
    Fe sqrtM1;  // 2^((p - 1) / 4), a square root of -1
    Point base;
};

Fe fromSmall(uint32_t v) {
    return {{v, 0, 0, 0, 0}};
}

// base^e for a public exponent given as 32 little-endian bytes.
Fe powPublic(const Fe& base, const uint8_t exponent[32]) {
    Fe result = one();
    for (int bit = 255; bit >= 0; --bit) {
        result = sq(result);
        if ((exponent[bit / 8] >> (bit % 8)) & 1) {
            result = mul(result, base);
        }
    }
    return result;
}

// RFC 8032 5.1.3 with the curve constants passed in, so the constants can use it for B.
bool decodeWith(const Fe& d, const Fe& sqrtM1, Point& p, const uint8_t in[32]) {
    Fe y = fromBytes(in);
    Fe y2 = sq(y);
    Fe u = sub(y2, one());                 // y^2 - 1
    Fe v = carry(add(mul(d, y2), one()));  // d y^2 + 1
    Fe v3 = mul(sq(v), v);
    Fe v7 = mul(sq(v3), v);
    // Candidate root x = u v^3 (u v^7)^((p - 5) / 8).
    Fe x = mul(mul(u, v3), pow22523(mul(u, v7)));
    Fe vx2 = mul(v, sq(x));
    if (!equal(vx2, u)) {
        if (!equal(vx2, neg(u))) {
            return false;
        }
        x = mul(x, sqrtM1);
    }
    if (isNegative(x) != bool(in[31] >> 7)) {
        x = neg(x);
    }
    p = {x, y, one(), mul(x, y)};
    return true;
}

Constants makeConstants() {
    Constants c;
    c.d = mul(neg(fromSmall(121665)), invert(fromSmall(121666)));
    c.d2 = carry(add(c.d, c.d));
    uint8_t quarter[32];  // (p - 1) / 4 = 2^253 - 5
    quarter[0] = 0xfb;
    for (int i = 1; i < 31; ++i) {
        quarter[i] = 0xff;
    }
    quarter[31] = 0x1f;
    c.sqrtM1 = powPublic(fromSmall(2), quarter);
    // B has y = 4/5 and an even x.
    uint8_t encoded[32];
    toBytes(encoded, mul(fromSmall(4), invert(fromSmall(5))));
    decodeWith(c.d, c.sqrtM1, c.base, encoded);
    return c;
}

const Constants& constants() {
    // Built once from their definitions; read-only afterwards.
    static const Constants kConstants = makeConstants();
    return kConstants;
}

void cswap(Point& p, Point& q, uint64_t bit) {
    field::cswap(p.x, q.x, bit);
    field::cswap(p.y, q.y, bit);
    field::cswap(p.z, q.z, bit);
    field::cswap(p.t, q.t, bit);
}

}  // namespace

Point identity() {
    return {zero(), one(), one(), zero()};
}

const Point& basePoint() {
    return constants().base;
}

Point add(const Point& p, const Point& q) {
    // add-2008-hwcd-3 for a = -1: every input below is carried, every sum feeds a product.
    Fe a = mul(sub(p.y, p.x), sub(q.y, q.x));
    Fe b = mul(add(p.y, p.x), add(q.y, q.x));
    Fe c = mul(mul(p.t, constants().d2), q.t);
    Fe zz = mul(p.z, q.z);
    Fe d = add(zz, zz);  // < 2^52 + 2^19
    Fe e = sub(b, a);
    Fe f = sub(d, c);
    Fe g = add(d, c);  // < 2^53 + 2^20
    Fe h = add(b, a);
    return {mul(e, f), mul(g, h), mul(f, g), mul(e, h)};
}

Point dbl(const Point& p) {
    // dbl-2008-hwcd for a = -1.
    Fe a = sq(p.x);
    Fe b = sq(p.y);
    Fe zz = sq(p.z);
    Fe c = add(zz, zz);  // < 2^52 + 2^19
    Fe e = sub(sub(sq(add(p.x, p.y)), a), b);
    Fe g = sub(b, a);
    Fe f = sub(g, c);
    Fe h = neg(add(a, b));
    return {mul(e, f), mul(g, h), mul(f, g), mul(e, h)};
}

Point negate(const Point& p) {
    return {neg(p.x), p.y, p.z, neg(p.t)};
}

Point scalarMult(const Point& p, const uint8_t scalar[32]) {
    // Ladder: r1 - r0 = p throughout; the bit picks which of the two is doubled.
    Point r0 = identity();
    Point r1 = p;
    for (int i = 255; i >= 0; --i) {
        uint64_t bit = (scalar[i / 8] >> (i % 8)) & 1;
        cswap(r0, r1, bit);
        r1 = add(r0, r1);
        r0 = dbl(r0);
        cswap(r0, r1, bit);
    }
    secureWipe(&r1, sizeof r1);
    return r0;
}

Point scalarMultBase(const uint8_t scalar[32]) {
    return scalarMult(basePoint(), scalar);
}

void encode(uint8_t out[32], const Point& p) {
    Fe zInv = invert(p.z);
    Fe x = mul(p.x, zInv);
    Fe y = mul(p.y, zInv);
    toBytes(out, y);
    out[31] |= uint8_t(isNegative(x) << 7);
    secureWipe(&zInv, sizeof zInv);
    secureWipe(&x, sizeof x);
    secureWipe(&y, sizeof y);
}

bool decode(Point& p, const uint8_t in[32]) {
    const Constants& c = constants();
    return decodeWith(c.d, c.sqrtM1, p, in);
}

}  // namespace ov::edwards
