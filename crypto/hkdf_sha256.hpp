#pragma once
#include <cstddef>
#include <vector>
#include "crypto/types.hpp"
namespace ov {
// RFC 5869 HKDF with SHA-256; an empty salt means 32 zero bytes. length <= 8160.
std::vector<uint8_t> hkdfSha256(const std::vector<uint8_t>& inputKeyMaterial,
                                const std::vector<uint8_t>& salt, const std::vector<uint8_t>& info,
                                size_t length);
}  // namespace ov
