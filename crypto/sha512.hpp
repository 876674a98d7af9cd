#pragma once
#include <cstddef>
#include <initializer_list>
#include <span>
#include "crypto/types.hpp"
namespace ov {
// FIPS 180-4 SHA-512 of a contiguous buffer (one-shot).
Digest64 sha512(const uint8_t* data, size_t size);
// One-shot SHA-512 of the concatenation of the parts, without copying them together.
Digest64 sha512(std::span<const std::span<const uint8_t>> parts);
inline Digest64 sha512(std::initializer_list<std::span<const uint8_t>> parts) {
    return sha512(std::span(parts.begin(), parts.size()));
}
}  // namespace ov
