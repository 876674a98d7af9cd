#pragma once
#include <cstdint>
#include "crypto/types.hpp"
namespace ov {
// One RFC 8439 ChaCha20 keystream block (20 rounds, 32-bit counter, 96-bit nonce).
Block64 chacha20Block(const Key32& key, uint32_t counter, const Nonce12& nonce);
}  // namespace ov
