#pragma once
// Pure Ed25519 (RFC 8032): no pre-hash, no context.

#include <cstddef>
#include "crypto/types.hpp"

namespace ov {

Key32 ed25519PublicKey(const Key32& seed);
Signature64 ed25519Sign(const Key32& seed, const uint8_t* message, size_t size);
// False on non-canonical S (S >= L), an undecodable public key or a mismatch.
bool ed25519Verify(const Key32& publicKey, const uint8_t* message, size_t size,
                   const Signature64& signature);

}  // namespace ov
