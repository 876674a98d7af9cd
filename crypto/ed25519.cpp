#include "crypto/ed25519.hpp"

#include <span>

#include "crypto/constant_time.hpp"
#include "crypto/edwards25519.hpp"
#include "crypto/scalar25519.hpp"
#include "crypto/sha512.hpp"

namespace ov {

namespace {

// SHA-512 of the seed, split into the clamped scalar a and the nonce prefix; wiped on exit.
struct ExpandedKey {
    explicit ExpandedKey(const Key32& seed) {
        Digest64 h = sha512(seed.data(), seed.size());
        std::copy(h.begin(), h.begin() + 32, scalar);
        std::copy(h.begin() + 32, h.end(), prefix);
        secureWipe(h.data(), h.size());
        scalar[0] &= 248;
        scalar[31] &= 127;
        scalar[31] |= 64;
    }
    ~ExpandedKey() {
        secureWipe(scalar, sizeof scalar);
        secureWipe(prefix, sizeof prefix);
    }
    ExpandedKey(const ExpandedKey&) = delete;
    ExpandedKey& operator=(const ExpandedKey&) = delete;

    uint8_t scalar[32];
    uint8_t prefix[32];
};

Key32 publicKeyOf(const ExpandedKey& key) {
    edwards::Point a = edwards::scalarMultBase(key.scalar);
    Key32 out;
    edwards::encode(out.data(), a);
    secureWipe(&a, sizeof a);
    return out;
}

// k = SHA-512(R || A || M) mod L.
void challenge(uint8_t k[32], const uint8_t r[32], const Key32& publicKey, const uint8_t* message,
               size_t size) {
    Digest64 h = sha512({std::span<const uint8_t>(r, 32), std::span<const uint8_t>(publicKey),
                         std::span<const uint8_t>(message, size)});
    scalar::reduce(k, h.data());
}

// R = [r]B with r = SHA-512(prefix || M) mod L, and S = r + k a mod L; the public key is
// encoded already or, when publicKeyPoint is given, encoded together with R.
Signature64 signWith(const ExpandedKey& key, Key32& publicKey, const edwards::Point* publicKeyPoint,
                     const uint8_t* message, size_t size) {
    Digest64 nonceHash = sha512({std::span<const uint8_t>(key.prefix, sizeof key.prefix),
                                 std::span<const uint8_t>(message, size)});
    uint8_t r[32];
    scalar::reduce(r, nonceHash.data());
    edwards::Point rPoint = edwards::scalarMultBase(r);

    Signature64 signature;
    if (publicKeyPoint != nullptr) {
        edwards::encodePair(signature.data(), rPoint, publicKey.data(), *publicKeyPoint);
    } else {
        edwards::encode(signature.data(), rPoint);
    }
    uint8_t k[32];
    challenge(k, signature.data(), publicKey, message, size);
    scalar::mulAdd(signature.data() + 32, k, key.scalar, r);  // S = r + k a mod L

    secureWipe(nonceHash.data(), nonceHash.size());
    secureWipe(r, sizeof r);
    secureWipe(&rPoint, sizeof rPoint);
    return signature;
}

}  // namespace

Key32 ed25519PublicKey(const Key32& seed) {
    ExpandedKey key(seed);
    return publicKeyOf(key);
}

Signature64 ed25519Sign(const Key32& seed, const uint8_t* message, size_t size) {
    ExpandedKey key(seed);
    // The public key is recomputed; its encoding shares R's field inversion.
    edwards::Point a = edwards::scalarMultBase(key.scalar);
    Key32 publicKey;
    Signature64 signature = signWith(key, publicKey, &a, message, size);
    secureWipe(&a, sizeof a);
    return signature;
}

Signature64 ed25519Sign(const Key32& seed, const Key32& publicKey, const uint8_t* message,
                        size_t size) {
    ExpandedKey key(seed);
    Key32 knownKey = publicKey;
    return signWith(key, knownKey, nullptr, message, size);
}

bool ed25519Verify(const Key32& publicKey, const uint8_t* message, size_t size,
                   const Signature64& signature) {
    const uint8_t* r = signature.data();
    const uint8_t* s = signature.data() + 32;
    // Non-canonical S is refused before any point arithmetic; S is not reduced.
    if (!scalar::isCanonical(s)) {
        return false;
    }
    // A key must be a canonical encoding (RFC 8032 5.1.3) of a point outside the small
    // subgroup: with the identity, or any point of order 8, as the key, [k]A vanishes or
    // takes few values and a signature could be made without the private key.
    edwards::Point a;
    if (!edwards::decode(a, publicKey.data()) || edwards::hasSmallOrder(a)) {
        return false;
    }
    uint8_t k[32];
    challenge(k, r, publicKey, message, size);
    // [S]B - [k]A must encode to R; everything here is public, so variable time is fine.
    edwards::Point check = edwards::doubleScalarMultVartime(k, edwards::negate(a), s);
    uint8_t encoded[32];
    edwards::encodeVartime(encoded, check);
    return constantTimeEqual(encoded, r, 32);
}

}  // namespace ov
