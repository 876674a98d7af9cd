#pragma once
#include <cstddef>
#include <vector>
#include "crypto/types.hpp"
namespace ov {
constexpr size_t kHkdfMaxLength = 255 * 32;  // RFC 5869: at most 255 blocks of T(i)
// RFC 5869 HKDF with SHA-256; an empty salt means 32 zero bytes. length <= kHkdfMaxLength:
// a longer request is a programming error and throws std::length_error.
std::vector<uint8_t> hkdfSha256(const std::vector<uint8_t>& inputKeyMaterial,
                                const std::vector<uint8_t>& salt, const std::vector<uint8_t>& info,
                                size_t length);
// The two steps of hkdfSha256 apart, for several outputs from one input key material:
// hkdfSha256(ikm, salt, info, n) == hkdfSha256Expand(hkdfSha256Extract(ikm, salt), info, n).
Digest32 hkdfSha256Extract(const std::vector<uint8_t>& inputKeyMaterial,
                           const std::vector<uint8_t>& salt);
std::vector<uint8_t> hkdfSha256Expand(const Digest32& prk, const std::vector<uint8_t>& info,
                                      size_t length);
}  // namespace ov
