#include "crypto/edwards25519.hpp"

#include <cstring>
#include <vector>

#include "crypto/constant_time.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace ov::edwards {

using namespace field;

namespace {

// The other coordinate systems of the formulas (add-2008-hwcd-3 and dbl-2008-hwcd, a = -1):
// projective (X : Y : Z), the input of a doubling; completed ((X : Z), (Y : T)) with
// x = X/Z and y = Y/T, the output of every addition and doubling, whose components only feed
// products (limbs below 2^54); and two prepared second operands of additions.
struct Projective {
    Fe x, y, z;
};
struct Completed {
    Fe x, y, z, t;
};
// (Y + X, Y - X, 2 Z, 2 d T) of any point.
struct Cached {
    Fe yPlusX, yMinusX, z2, t2d;
};
// (y + x, y - x, 2 d x y) of an affine point (Z = 1): one product fewer per addition.
struct Niels {
    Fe yPlusX, yMinusX, xy2d;
};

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
    // y must be canonical: its encoding, sign bit aside, must read back unchanged.
    uint8_t canonical[32];
    toBytes(canonical, y);
    canonical[31] |= uint8_t(in[31] & 0x80);
    if (std::memcmp(canonical, in, 32) != 0) {
        return false;
    }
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
    const bool sign = in[31] >> 7;
    if (sign && isZero(x)) {
        return false;  // -0 is not an encoding
    }
    if (isNegative(x) != sign) {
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

// --- Conversions and the group law. Inputs are carried (limbs < 2^51 + 2^18) unless said.

Point toPoint(const Completed& c) {
    return {mul(c.x, c.t), mul(c.y, c.z), mul(c.z, c.t), mul(c.x, c.y)};
}

Projective toProjective(const Completed& c) {
    return {mul(c.x, c.t), mul(c.y, c.z), mul(c.z, c.t)};
}

Projective toProjective(const Point& p) {
    return {p.x, p.y, p.z};
}

Cached toCached(const Point& p) {
    return {carry(add(p.y, p.x)), sub(p.y, p.x), carry(add(p.z, p.z)), mul(p.t, constants().d2)};
}

Completed dbl(const Projective& p) {
    Fe xx = sq(p.x);
    Fe yy = sq(p.y);
    Fe zz = sq(p.z);
    Fe zz2 = add(zz, zz);                     // < 2^52 + 2^19
    Fe sum = add(yy, xx);                     // y: < 2^52 + 2^19
    Fe diff = sub(yy, xx);                    // z: carried, as it is also subtracted below
    Fe x = subLoose(sq(add(p.x, p.y)), sum);  // 2 X Y
    return {x, sum, diff, subLoose(zz2, diff)};
}

// p + q (negate: p - q) from q's y + x and y - x, c = T_p 2 d T_q and d = 2 Z_p Z_q (d below
// 2^53). The sums and differences go straight into products.
Completed addWith(const Point& p, const Fe& qPlus, const Fe& qMinus, const Fe& c, const Fe& d,
                  bool negate) {
    Fe a = mul(add(p.y, p.x), negate ? qMinus : qPlus);
    Fe b = mul(subLoose(p.y, p.x), negate ? qPlus : qMinus);
    Fe z = negate ? subLoose(d, c) : add(d, c);
    Fe t = negate ? add(d, c) : subLoose(d, c);
    return {subLoose(a, b), add(a, b), z, t};
}

Completed add(const Point& p, const Cached& q, bool negate = false) {
    return addWith(p, q.yPlusX, q.yMinusX, mul(p.t, q.t2d), mul(p.z, q.z2), negate);
}

// For an affine q, Z_q = 1 saves a product.
Completed madd(const Point& p, const Niels& q, bool negate = false) {
    return addWith(p, q.yPlusX, q.yMinusX, mul(p.t, q.xy2d), add(p.z, p.z), negate);
}

// Affine Niels forms of n points with one inversion (Montgomery's trick); public values.
void toNiels(Niels* out, const Point* points, int n) {
    std::vector<Fe> prefix(static_cast<size_t>(n));
    Fe acc = one();
    for (int i = 0; i < n; ++i) {
        prefix[i] = acc;
        acc = mul(acc, points[i].z);
    }
    Fe inv = invert(acc);
    for (int i = n - 1; i >= 0; --i) {
        Fe zInv = mul(inv, prefix[i]);
        inv = mul(inv, points[i].z);
        Fe x = mul(points[i].x, zInv);
        Fe y = mul(points[i].y, zInv);
        out[i] = {carry(add(y, x)), sub(y, x), mul(mul(x, y), constants().d2)};
    }
}

// --- Constant-time base-point multiplication.

// Signed digits of kWindowBits bits: |digit| <= kWindow. Enough digits to cover 256 bits, so
// the last one absorbs the final carry of a scalar below 2^255 without leaving the range.
constexpr int kWindowBits = 5;
constexpr int kWindow = 1 << (kWindowBits - 1);  // row entries 1 .. kWindow
constexpr int kDigits = (256 + kWindowBits - 1) / kWindowBits;
constexpr int kBaseRows = (kDigits + 1) / 2;  // row i: j 2^(2 kWindowBits i) B

// A table entry in 16 words: the limbs of y + x and y - x interleaved (p0 m0 p1 m1 .. p4 m4),
// then 2 d x y and a zero. Each 16-byte half of the first ten words holds one limb of both,
// so a negation's swap of the two is a swap within vector registers.
constexpr int kEntryWords = 16;
struct alignas(32) BaseEntry {
    uint64_t words[kEntryWords];
};

BaseEntry toEntry(const Niels& n) {
    BaseEntry e{};
    for (int i = 0; i < 5; ++i) {
        e.words[2 * i] = n.yPlusX.v[i];
        e.words[2 * i + 1] = n.yMinusX.v[i];
        e.words[10 + i] = n.xy2d.v[i];
    }
    return e;
}

struct BaseTable {
    BaseEntry rows[kBaseRows][kWindow];
};

const BaseTable& baseTable() {
    // Built once on first use; read-only afterwards.
    static const BaseTable kTable = [] {
        std::vector<Point> points(kBaseRows * kWindow);
        Point rowBase = basePoint();
        for (int i = 0; i < kBaseRows; ++i) {
            Cached step = toCached(rowBase);
            Point multiple = rowBase;
            points[i * kWindow] = multiple;
            for (int j = 1; j < kWindow; ++j) {
                multiple = toPoint(add(multiple, step));
                points[i * kWindow + j] = multiple;
            }
            for (int k = 0; k < 2 * kWindowBits; ++k) {
                rowBase = toPoint(dbl(toProjective(rowBase)));
            }
        }
        std::vector<Niels> niels(kBaseRows * kWindow);
        toNiels(niels.data(), points.data(), kBaseRows * kWindow);
        BaseTable t;
        for (int i = 0; i < kBaseRows * kWindow; ++i) {
            t.rows[i / kWindow][i % kWindow] = toEntry(niels[i]);
        }
        return t;
    }();
    return kTable;
}

// a = sum e[i] 2^(kWindowBits i) with every e[i] in [-kWindow, kWindow]; a below 2^255.
void recode(int8_t e[kDigits], const uint8_t a[32]) {
    constexpr int kDigitMask = (1 << kWindowBits) - 1;
    for (int i = 0; i < kDigits; ++i) {
        const int bit = i * kWindowBits, byte = bit / 8;
        // The byte positions depend on i only, never on the scalar.
        const unsigned low = byte < 32 ? a[byte] : 0;
        const unsigned high = byte + 1 < 32 ? a[byte + 1] : 0;
        e[i] = int8_t(((low | high << 8) >> (bit % 8)) & kDigitMask);
    }
    int carry = 0;
    for (int i = 0; i < kDigits - 1; ++i) {
        const int digit = e[i] + carry;
        carry = (digit + kWindow) >> kWindowBits;
        e[i] = int8_t(digit - carry * (1 << kWindowBits));
    }
    e[kDigits - 1] = int8_t(e[kDigits - 1] + carry);
}

// row[|digit| - 1], negated for a negative digit, or the identity (1, 1, 0) for 0. Every
// entry is read whatever the digit and masked by whether its index + 1 is |digit|, so the
// digit picks nothing by address or branch; -(x, y) = (-x, y) swaps y + x with y - x and
// negates 2 d x y, as 4p - 2 d x y (limbs below 2^54, loose: it only feeds a product).
struct DigitMasks {
    uint64_t absolute;  // |digit|, 0 .. kWindow
    uint64_t negative;  // all ones iff digit < 0
    uint64_t none;      // 1 iff digit is 0
};

DigitMasks masksOf(int8_t digit) {
    const uint64_t sign = uint64_t(uint8_t(digit) >> 7);
    const uint64_t absolute = (uint64_t(int64_t(digit)) ^ (0 - sign)) + sign;
    return {absolute, 0 - sign, (absolute - 1) >> 63};
}

uint64_t entryMask(uint64_t absolute, int j) {
    return 0 - (((absolute ^ uint64_t(j + 1)) - 1) >> 63);  // all ones iff equal
}

constexpr uint64_t kFourP[5] = {4 * (kMask51 - 18), 4 * kMask51, 4 * kMask51, 4 * kMask51,
                                4 * kMask51};

Niels selectPortable(const BaseEntry row[kWindow], int8_t digit) {
    const DigitMasks d = masksOf(digit);
    uint64_t g[kEntryWords] = {};
    for (int j = 0; j < kWindow; ++j) {
        const uint64_t m = entryMask(d.absolute, j);
        for (int k = 0; k < kEntryWords - 1; ++k) {
            g[k] |= row[j].words[k] & m;
        }
    }
    g[0] |= d.none;
    g[1] |= d.none;
    Niels r;
    for (int i = 0; i < 5; ++i) {
        const uint64_t swap = (g[2 * i] ^ g[2 * i + 1]) & d.negative;
        r.yPlusX.v[i] = g[2 * i] ^ swap;
        r.yMinusX.v[i] = g[2 * i + 1] ^ swap;
        const uint64_t t = g[10 + i];
        r.xy2d.v[i] = t ^ ((t ^ (kFourP[i] - t)) & d.negative);
    }
    return r;
}

#if defined(__x86_64__)
// The same in SSE2 registers from the first load to the last store: limb stores read back
// as wider loads stall on store forwarding, which once cost a fifth of a signature.
Niels selectSse2(const BaseEntry row[kWindow], int8_t digit) {
    const DigitMasks d = masksOf(digit);
    __m128i g[kEntryWords / 2];
    for (__m128i& v : g) {
        v = _mm_setzero_si128();
    }
    for (int j = 0; j < kWindow; ++j) {
        const __m128i m = _mm_set1_epi64x(int64_t(entryMask(d.absolute, j)));
        const __m128i* entry = reinterpret_cast<const __m128i*>(row[j].words);
        for (int k = 0; k < kEntryWords / 2; ++k) {
            g[k] = _mm_or_si128(g[k], _mm_and_si128(_mm_load_si128(entry + k), m));
        }
    }
    g[0] = _mm_or_si128(g[0], _mm_set1_epi64x(int64_t(d.none)));
    const __m128i negative = _mm_set1_epi64x(int64_t(d.negative));
    for (int i = 0; i < 5; ++i) {
        const __m128i swapped = _mm_shuffle_epi32(g[i], _MM_SHUFFLE(1, 0, 3, 2));
        g[i] = _mm_xor_si128(g[i], _mm_and_si128(_mm_xor_si128(g[i], swapped), negative));
    }
    for (int i = 5; i < 8; ++i) {
        const __m128i fourP =
            _mm_set_epi64x(int64_t(i == 7 ? 0 : kFourP[2 * i - 9]), int64_t(kFourP[2 * i - 10]));
        const __m128i negated = _mm_sub_epi64(fourP, g[i]);
        g[i] = _mm_xor_si128(g[i], _mm_and_si128(_mm_xor_si128(g[i], negated), negative));
    }
    Niels r;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&r.yPlusX.v[0]), _mm_unpacklo_epi64(g[0], g[1]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&r.yPlusX.v[2]), _mm_unpacklo_epi64(g[2], g[3]));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(&r.yPlusX.v[4]), g[4]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&r.yMinusX.v[0]), _mm_unpackhi_epi64(g[0], g[1]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&r.yMinusX.v[2]), _mm_unpackhi_epi64(g[2], g[3]));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(&r.yMinusX.v[4]), _mm_unpackhi_epi64(g[4], g[4]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&r.xy2d.v[0]), g[5]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&r.xy2d.v[2]), g[6]);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(&r.xy2d.v[4]), g[7]);
    return r;
}
#endif

using Select = Niels (*)(const BaseEntry row[kWindow], int8_t digit);

// SSE2 comes with every x86-64 CPU; AVX2 rows measured slower here (a row is short).
Select selectFor(SimdLevel level) {
#if defined(__x86_64__)
    if (level != SimdLevel::Scalar) {
        return selectSse2;
    }
#else
    (void)level;
#endif
    return selectPortable;
}

// --- Variable-time double multiplication (public scalars only).

constexpr int kNafDigits = 256;
constexpr int kPointWidth = 5;  // odd digits up to 15: 8 multiples of the variable point
constexpr int kBaseWidth = 8;   // odd digits up to 127: 64 precomputed multiples of B

// Width-w NAF: s = sum naf[i] 2^i, each digit 0 or odd with |digit| < 2^(w-1), and any two
// nonzero digits at least w apart. s below 2^253 keeps every digit inside 256 places.
void nafOf(int8_t naf[kNafDigits], const uint8_t s[32], int width) {
    uint64_t x[5] = {};  // the last word pads reads past bit 255
    for (int i = 0; i < 32; ++i) {
        x[i / 8] |= uint64_t(s[i]) << (8 * (i % 8));
    }
    std::memset(naf, 0, kNafDigits);
    const uint64_t windowMask = (uint64_t(1) << width) - 1;
    const uint64_t half = uint64_t(1) << (width - 1);
    uint64_t carry = 0;  // 1 when the digits so far overshoot the bits read by 2^i
    for (int i = 0; i < kNafDigits;) {
        const int word = i / 64, bit = i % 64;
        if (((x[word] >> bit) & 1) == carry) {
            ++i;  // bit + carry is even: a zero digit, the carry moves on
            continue;
        }
        uint64_t window = x[word] >> bit;
        if (bit + width > 64) {
            window |= x[word + 1] << (64 - bit);
        }
        window = (window & windowMask) + carry;  // odd, below 2^w
        if (window >= half) {
            naf[i] = int8_t(int64_t(window) - int64_t(windowMask + 1));
            carry = 1;
        } else {
            naf[i] = int8_t(window);
            carry = 0;
        }
        i += width;
    }
}

struct OddBaseTable {
    Niels multiples[1 << (kBaseWidth - 2)];  // (2j + 1) B
};

const OddBaseTable& oddBaseTable() {
    // Built once on first use; read-only afterwards.
    static const OddBaseTable kTable = [] {
        constexpr int n = 1 << (kBaseWidth - 2);
        Point points[n];
        const Cached twoB = toCached(toPoint(dbl(toProjective(basePoint()))));
        points[0] = basePoint();
        for (int j = 1; j < n; ++j) {
            points[j] = toPoint(add(points[j - 1], twoB));
        }
        OddBaseTable t;
        toNiels(t.multiples, points, n);
        return t;
    }();
    return kTable;
}

}  // namespace

Point identity() {
    return {zero(), one(), one(), zero()};
}

const Point& basePoint() {
    return constants().base;
}

Point negate(const Point& p) {
    return {neg(p.x), p.y, p.z, neg(p.t)};
}

Point scalarMultBase(const uint8_t scalar[32], SimdLevel level) {
    const BaseTable& table = baseTable();
    const Select select = selectFor(level);
    int8_t e[kDigits];
    recode(e, scalar);
    // a B = 2^w (sum over odd i of e[i] 2^(w (i-1)) B) + sum over even i of e[i] 2^(w i) B,
    // where row i / 2 holds the multiples of 2^(2 w (i/2)) B.
    Point r = identity();
    Niels q;
    for (int i = 1; i < kDigits; i += 2) {
        q = select(table.rows[i / 2], e[i]);
        r = toPoint(madd(r, q));
    }
    Projective s = toProjective(r);
    for (int k = 0; k < kWindowBits - 1; ++k) {
        s = toProjective(dbl(s));
    }
    r = toPoint(dbl(s));
    for (int i = 0; i < kDigits; i += 2) {
        q = select(table.rows[i / 2], e[i]);
        r = toPoint(madd(r, q));
    }
    secureWipe(e, sizeof e);
    secureWipe(&q, sizeof q);
    secureWipe(&s, sizeof s);
    return r;
}

Point scalarMultBase(const uint8_t scalar[32]) {
    return scalarMultBase(scalar, bestSimdLevel());
}

Point doubleScalarMultVartime(const uint8_t a[32], const Point& p, const uint8_t b[32]) {
    int8_t aNaf[kNafDigits], bNaf[kNafDigits];
    nafOf(aNaf, a, kPointWidth);
    nafOf(bNaf, b, kBaseWidth);

    // Odd multiples p, 3p, .., 15p.
    Cached pMultiples[1 << (kPointWidth - 2)];
    pMultiples[0] = toCached(p);
    const Point p2 = toPoint(dbl(toProjective(p)));
    for (int j = 1; j < (1 << (kPointWidth - 2)); ++j) {
        pMultiples[j] = toCached(toPoint(add(p2, pMultiples[j - 1])));
    }
    const OddBaseTable& bMultiples = oddBaseTable();

    int top = kNafDigits - 1;
    while (top >= 0 && aNaf[top] == 0 && bNaf[top] == 0) {
        --top;
    }
    Projective r = {zero(), one(), one()};
    Completed c = {zero(), one(), one(), one()};
    for (int i = top; i >= 0; --i) {
        c = dbl(r);
        if (aNaf[i] != 0) {
            const int digit = aNaf[i];
            c = add(toPoint(c), pMultiples[(digit < 0 ? -digit : digit) / 2], digit < 0);
        }
        if (bNaf[i] != 0) {
            const int digit = bNaf[i];
            c = madd(toPoint(c), bMultiples.multiples[(digit < 0 ? -digit : digit) / 2], digit < 0);
        }
        r = toProjective(c);
    }
    return top < 0 ? identity() : toPoint(c);
}

bool hasSmallOrder(const Point& p) {
    Projective q = toProjective(p);
    for (int i = 0; i < 3; ++i) {
        q = toProjective(dbl(q));
    }
    return isZero(q.x) && equal(q.y, q.z);
}

namespace {

void encodeWith(uint8_t out[32], const Point& p, const Fe& zInv) {
    Fe x = mul(p.x, zInv);
    Fe y = mul(p.y, zInv);
    toBytes(out, y);
    out[31] |= uint8_t(isNegative(x) << 7);
    secureWipe(&x, sizeof x);
    secureWipe(&y, sizeof y);
}

}  // namespace

void encode(uint8_t out[32], const Point& p) {
    Fe zInv = invert(p.z);
    encodeWith(out, p, zInv);
    secureWipe(&zInv, sizeof zInv);
}

void encodeVartime(uint8_t out[32], const Point& p) {
    encodeWith(out, p, invertVartime(p.z));
}

void encodePair(uint8_t outP[32], const Point& p, uint8_t outQ[32], const Point& q) {
    // 1 / (Zp Zq) times Zq is 1 / Zp, and times Zp is 1 / Zq.
    Fe both = invert(mul(p.z, q.z));
    Fe zInv[2] = {mul(both, q.z), mul(both, p.z)};
    const Point* points[2] = {&p, &q};
    uint8_t* outs[2] = {outP, outQ};
    for (int i = 0; i < 2; ++i) {
        encodeWith(outs[i], *points[i], zInv[i]);
    }
    secureWipe(&both, sizeof both);
    secureWipe(zInv, sizeof zInv);
}

bool decode(Point& p, const uint8_t in[32]) {
    const Constants& c = constants();
    return decodeWith(c.d, c.sqrtM1, p, in);
}

}  // namespace ov::edwards
