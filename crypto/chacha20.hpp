#pragma once
#include <cstddef>
#include <cstdint>
#include "crypto/types.hpp"
namespace ov {
// One RFC 8439 ChaCha20 keystream block (20 rounds, 32-bit counter, 96-bit nonce).
Block64 chacha20Block(const Key32& key, uint32_t counter, const Nonce12& nonce);
// XORs the keystream of blocks counter, counter + 1, ... (the counter wraps at 2^32) over
// size bytes of in into out; in and out may be the same buffer. Uses the widest vector
// unit of the CPU; every path gives the same bytes.
void chacha20Xor(const Key32& key, uint32_t counter, const Nonce12& nonce, const uint8_t* in,
                 uint8_t* out, size_t size);
}  // namespace ov
