#pragma once
// Pure Ed25519 (RFC 8032): no pre-hash, no context.

#include <cstddef>
#include "crypto/types.hpp"

namespace ov {

Key32 ed25519PublicKey(const Key32& seed);
// Recomputes the public key from the seed.
Signature64 ed25519Sign(const Key32& seed, const uint8_t* message, size_t size);
// The same signature, for a holder of the whole key pair (an Identity), without recomputing
// the public key. publicKey must be ed25519PublicKey(seed): signing one message under two
// different public keys would give away the private scalar.
Signature64 ed25519Sign(const Key32& seed, const Key32& publicKey, const uint8_t* message,
                        size_t size);
// False on non-canonical S (S >= L), a public key that is not a canonical encoding (y >= p,
// x = 0 with the sign bit set), has no point, or has small order, and on a mismatch.
bool ed25519Verify(const Key32& publicKey, const uint8_t* message, size_t size,
                   const Signature64& signature);

}  // namespace ov
