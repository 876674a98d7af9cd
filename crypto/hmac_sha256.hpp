#pragma once
#include <initializer_list>
#include <span>
#include <vector>
#include "crypto/types.hpp"
namespace ov {
// RFC 2104 HMAC-SHA-256; keys longer than 64 bytes are hashed first.
Digest32 hmacSha256(const std::vector<uint8_t>& key, const std::vector<uint8_t>& message);
// The same over a message given as the concatenation of its parts.
Digest32 hmacSha256(std::span<const uint8_t> key,
                    std::initializer_list<std::span<const uint8_t>> messageParts);
}  // namespace ov
