#pragma once
#include <cstddef>
#include <initializer_list>
#include <span>
#include "crypto/types.hpp"
namespace ov {
// FIPS 180-4 SHA-256 of a contiguous buffer (one-shot).
Digest32 sha256(const uint8_t* data, size_t size);
// One-shot SHA-256 of the concatenation of the parts, without copying them together.
Digest32 sha256(std::span<const std::span<const uint8_t>> parts);
inline Digest32 sha256(std::initializer_list<std::span<const uint8_t>> parts) {
    return sha256(std::span(parts.begin(), parts.size()));
}
}  // namespace ov
