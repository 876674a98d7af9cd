#pragma once
// Fixed-size byte arrays of the cryptographic toolbox.

#include <array>
#include <cstdint>
#include <vector>

namespace ov {

using Key32 = std::array<uint8_t, 32>;     // ChaCha20/AEAD keys, X25519 values, Ed25519 seeds/keys
using Nonce12 = std::array<uint8_t, 12>;   // RFC 8439 96-bit nonce
using Digest32 = std::array<uint8_t, 32>;  // SHA-256
using Digest64 = std::array<uint8_t, 64>;  // SHA-512
using Signature64 = std::array<uint8_t, 64>;  // Ed25519 R || S
using Block64 = std::array<uint8_t, 64>;      // one ChaCha20 keystream block

}  // namespace ov
