#include "crypto/x25519.hpp"

#include "crypto/constant_time.hpp"
#include "crypto/edwards25519.hpp"
#include "crypto/field25519.hpp"

namespace ov {

using namespace field;

namespace {
constexpr uint32_t kA24 = 121665;  // (486662 - 2) / 4, RFC 7748 5

// RFC 7748 5: clear the three low bits and bit 255, set bit 254.
Key32 clamp(const Key32& secret) {
    Key32 k = secret;
    k[0] &= 248;
    k[31] &= 127;
    k[31] |= 64;
    return k;
}

}  // namespace

Key32 x25519(const Key32& secret, const Key32& peerPublic) {
    Key32 k = clamp(secret);

    const Fe x1 = fromBytes(peerPublic.data());  // bit 255 ignored
    Fe x2 = one(), z2 = zero(), x3 = x1, z3 = one();
    uint64_t swap = 0;
    for (int t = 254; t >= 0; --t) {
        uint64_t bit = (k[t / 8] >> (t % 8)) & 1;
        swap ^= bit;
        cswap(x2, x3, swap);
        cswap(z2, z3, swap);
        swap = bit;

        Fe a = add(x2, z2);
        Fe aa = sq(a);
        Fe b = subLoose(x2, z2);
        Fe bb = sq(b);
        Fe e = sub(aa, bb);
        Fe c = add(x3, z3);
        Fe d = subLoose(x3, z3);
        Fe da = mul(d, a);
        Fe cb = mul(c, b);
        x3 = sq(add(da, cb));
        z3 = mul(x1, sq(subLoose(da, cb)));
        x2 = mul(aa, bb);
        z2 = mul(e, add(aa, mulSmall(e, kA24)));
    }
    cswap(x2, x3, swap);
    cswap(z2, z3, swap);

    Key32 shared;
    Fe zInv = invert(z2);
    Fe u = mul(x2, zInv);
    toBytes(shared.data(), u);

    secureWipe(k.data(), k.size());
    secureWipe(&x2, sizeof x2);
    secureWipe(&z2, sizeof z2);
    secureWipe(&x3, sizeof x3);
    secureWipe(&z3, sizeof z3);
    secureWipe(&zInv, sizeof zInv);
    secureWipe(&u, sizeof u);
    secureWipe(&swap, sizeof swap);
    return shared;
}

Key32 x25519Base(const Key32& secret) {
    // u = 9 is the Montgomery form of the Ed25519 base point, so [k]B on the Edwards curve,
    // with its precomputed table, gives the same u = (1 + y) / (1 - y) = (Z + Y) / (Z - Y).
    Key32 k = clamp(secret);
    edwards::Point p = edwards::scalarMultBase(k.data());
    Fe u = mul(carry(add(p.z, p.y)), invert(sub(p.z, p.y)));
    Key32 out;
    toBytes(out.data(), u);
    secureWipe(k.data(), k.size());
    secureWipe(&p, sizeof p);
    secureWipe(&u, sizeof u);
    return out;
}

}  // namespace ov
