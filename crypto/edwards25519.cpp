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

constexpr int kDigits = 64;    // signed radix-16 digits of a scalar below 2^255
constexpr int kWindow = 8;     // table entries 1p .. 8p; digits run from -8 to 8
constexpr int kBaseRows = 32;  // rows j 256^i B, i = 0 .. 31

// a = sum e[i] 16^i with every e[i] in [-8, 8]; needs a below 2^255 so the top digit fits.
void recode(int8_t e[kDigits], const uint8_t a[32]) {
    for (int i = 0; i < 32; ++i) {
        e[2 * i] = int8_t(a[i] & 15);
        e[2 * i + 1] = int8_t(a[i] >> 4);
    }
    int8_t carry = 0;
    for (int i = 0; i < kDigits - 1; ++i) {
        e[i] = int8_t(e[i] + carry);
        carry = int8_t((e[i] + 8) >> 4);
        e[i] = int8_t(e[i] - carry * 16);
    }
    e[kDigits - 1] = int8_t(e[kDigits - 1] + carry);
}

Cached cachedIdentity() {
    return {one(), one(), fromSmall(2), zero()};
}

void cmov(Cached& r, const Cached& q, uint64_t bit) {
    field::cmov(r.yPlusX, q.yPlusX, bit);
    field::cmov(r.yMinusX, q.yMinusX, bit);
    field::cmov(r.z2, q.z2, bit);
    field::cmov(r.t2d, q.t2d, bit);
}

// table[|digit| - 1], negated for a negative digit (or the identity for 0), reading every
// entry: the digit picks nothing by address or branch.
Cached select(const Cached table[kWindow], int8_t digit) {
    const uint64_t negative = uint64_t(uint8_t(digit) >> 7);
    const uint32_t magnitude = uint32_t(digit) ^ uint32_t(0 - int32_t(negative));
    const uint32_t absolute = magnitude + uint32_t(negative);  // |digit| in 0 .. 8
    Cached r = cachedIdentity();
    for (uint32_t j = 1; j <= uint32_t(kWindow); ++j) {
        uint32_t diff = absolute ^ j;
        cmov(r, table[j - 1], uint64_t((diff - 1) >> 31));  // 1 exactly when diff == 0
    }
    // -(x, y) = (-x, y): swap Y + X with Y - X and negate T.
    field::cswap(r.yPlusX, r.yMinusX, negative);
    field::cmov(r.t2d, neg(r.t2d), negative);
    return r;
}

// table[j - 1] = j p for j = 1 .. 8.
void fillWindow(Cached table[kWindow], const Point& p) {
    Point multiple = p;
    table[0] = toCached(p);
    for (int j = 1; j < kWindow; ++j) {
        multiple = add(multiple, table[0]);
        table[j] = toCached(multiple);
    }
}

}  // namespace

Point identity() {
    return {zero(), one(), one(), zero()};
}

const Point& basePoint() {
    return constants().base;
}

Cached toCached(const Point& p) {
    return {carry(add(p.y, p.x)), sub(p.y, p.x), carry(add(p.z, p.z)), mul(p.t, constants().d2)};
}

Point add(const Point& p, const Cached& q) {
    // add-2008-hwcd-3 for a = -1, with q's sums and 2 d T prepared. Differences that only
    // feed products skip their carry pass.
    Fe a = mul(subLoose(p.y, p.x), q.yMinusX);
    Fe b = mul(add(p.y, p.x), q.yPlusX);
    Fe c = mul(p.t, q.t2d);
    Fe d = mul(p.z, q.z2);
    Fe e = subLoose(b, a);
    Fe f = subLoose(d, c);
    Fe g = add(d, c);  // < 2^52 + 2^19
    Fe h = add(b, a);
    return {mul(e, f), mul(g, h), mul(f, g), mul(e, h)};
}

Point add(const Point& p, const Point& q) {
    return add(p, toCached(q));
}

Point dbl(const Point& p) {
    // dbl-2008-hwcd for a = -1; g is carried because f subtracts from it.
    Fe a = sq(p.x);
    Fe b = sq(p.y);
    Fe zz = sq(p.z);
    Fe c = add(zz, zz);  // < 2^52 + 2^19
    Fe e = subLoose(sub(sq(add(p.x, p.y)), a), b);
    Fe g = sub(b, a);
    Fe f = subLoose(g, c);
    Fe h = subLoose(zero(), add(a, b));
    return {mul(e, f), mul(g, h), mul(f, g), mul(e, h)};
}

Point negate(const Point& p) {
    return {neg(p.x), p.y, p.z, neg(p.t)};
}

Point scalarMult(const Point& p, const uint8_t scalar[32]) {
    Cached table[kWindow];
    fillWindow(table, p);
    int8_t e[kDigits];
    recode(e, scalar);
    Point r = identity();
    for (int i = kDigits - 1; i >= 0; --i) {
        r = dbl(dbl(dbl(dbl(r))));
        Cached q = select(table, e[i]);
        r = add(r, q);
        secureWipe(&q, sizeof q);
    }
    secureWipe(e, sizeof e);
    secureWipe(table, sizeof table);
    return r;
}

Point scalarMultBase(const uint8_t scalar[32]) {
    // Built once on first use; read-only afterwards. Row i holds j 256^i B, j = 1 .. 8.
    struct BaseTable {
        Cached rows[kBaseRows][kWindow];
    };
    static const BaseTable kTable = [] {
        BaseTable t;
        Point rowBase = basePoint();
        for (int i = 0; i < kBaseRows; ++i) {
            fillWindow(t.rows[i], rowBase);
            for (int k = 0; k < 8; ++k) {
                rowBase = dbl(rowBase);
            }
        }
        return t;
    }();

    int8_t e[kDigits];
    recode(e, scalar);
    // a B = sum over odd i of e[i] 16^(i-1) B, times 16, plus the sum over even i.
    Point r = identity();
    for (int i = 1; i < kDigits; i += 2) {
        Cached q = select(kTable.rows[i / 2], e[i]);
        r = add(r, q);
        secureWipe(&q, sizeof q);
    }
    r = dbl(dbl(dbl(dbl(r))));
    for (int i = 0; i < kDigits; i += 2) {
        Cached q = select(kTable.rows[i / 2], e[i]);
        r = add(r, q);
        secureWipe(&q, sizeof q);
    }
    secureWipe(e, sizeof e);
    return r;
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
