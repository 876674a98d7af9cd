#pragma once
#include <vector>
#include "crypto/types.hpp"
namespace ov {
// RFC 2104 HMAC-SHA-256; keys longer than 64 bytes are hashed first.
Digest32 hmacSha256(const std::vector<uint8_t>& key, const std::vector<uint8_t>& message);
}  // namespace ov
