#pragma once
// AEAD_CHACHA20_POLY1305 (RFC 8439 2.8). Never throws for bad input.

#include <cstddef>
#include <optional>
#include <span>
#include <vector>
#include "crypto/types.hpp"

namespace ov {

constexpr size_t kAeadTagSize = 16;

// Returns ciphertext || 16-byte tag.
std::vector<uint8_t> aeadSeal(const Key32& key, const Nonce12& nonce,
                              const std::vector<uint8_t>& aad, const uint8_t* plaintext,
                              size_t size);

// Returns the plaintext (present and possibly empty) or nothing on a short input or a tag
// mismatch; nothing is decrypted unless the tag matches.
std::optional<std::vector<uint8_t>> aeadOpen(const Key32& key, const Nonce12& nonce,
                                             const std::vector<uint8_t>& aad, const uint8_t* sealed,
                                             size_t size);

// The same two operations on borrowed buffers, for the per-datagram path: the caller owns
// the output, which must not overlap the input, and nothing is allocated.
// Writes ciphertext || tag, plaintext.size() + 16 bytes, to out.
void aeadSeal(const Key32& key, const Nonce12& nonce, std::span<const uint8_t> aad,
              std::span<const uint8_t> plaintext, uint8_t* out);
// Writes sealed.size() - 16 bytes of plaintext to out and returns true; returns false, with
// out untouched, on a short input or a tag mismatch.
bool aeadOpen(const Key32& key, const Nonce12& nonce, std::span<const uint8_t> aad,
              std::span<const uint8_t> sealed, uint8_t* out);

}  // namespace ov
