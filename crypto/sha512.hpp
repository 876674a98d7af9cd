#pragma once
#include <cstddef>
#include "crypto/types.hpp"
namespace ov {
// FIPS 180-4 SHA-512 of a contiguous buffer (one-shot).
Digest64 sha512(const uint8_t* data, size_t size);
}  // namespace ov
