#pragma once
// AEAD_CHACHA20_POLY1305 (RFC 8439 2.8). Never throws for bad input.

#include <cstddef>
#include <optional>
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

}  // namespace ov
