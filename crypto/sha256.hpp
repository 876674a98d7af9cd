#pragma once
#include <cstddef>
#include "crypto/types.hpp"
namespace ov {
// FIPS 180-4 SHA-256 of a contiguous buffer (one-shot).
Digest32 sha256(const uint8_t* data, size_t size);
}  // namespace ov
