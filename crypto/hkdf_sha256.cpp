#include "crypto/hkdf_sha256.hpp"

#include <algorithm>
#include <stdexcept>

#include "crypto/constant_time.hpp"
#include "crypto/hmac_sha256.hpp"

namespace ov {

Digest32 hkdfSha256Extract(const std::vector<uint8_t>& inputKeyMaterial,
                           const std::vector<uint8_t>& salt) {
    // HMAC pads a short key with zeros, so an empty salt already acts as 32 zero bytes;
    // spelling it out keeps the rule visible.
    const Digest32 zeroSalt{};
    std::span<const uint8_t> extractKey =
        salt.empty() ? std::span<const uint8_t>(zeroSalt) : std::span<const uint8_t>(salt);
    return hmacSha256(extractKey, {inputKeyMaterial});
}

std::vector<uint8_t> hkdfSha256Expand(const Digest32& prk, const std::vector<uint8_t>& info,
                                      size_t length) {
    if (length > kHkdfMaxLength) {
        // The one-byte counter would wrap and repeat output blocks.
        throw std::length_error("HKDF output longer than 8160 bytes");
    }
    std::vector<uint8_t> out;
    out.reserve(length);
    Digest32 block{};
    std::span<const uint8_t> previous;  // T(0) is empty
    for (uint8_t counter = 1; out.size() < length; ++counter) {
        const uint8_t counterByte[1] = {counter};
        block = hmacSha256(prk, {previous, info, counterByte});
        size_t take = std::min(block.size(), length - out.size());
        out.insert(out.end(), block.begin(), block.begin() + take);
        previous = block;
    }
    secureWipe(block.data(), block.size());
    return out;
}

std::vector<uint8_t> hkdfSha256(const std::vector<uint8_t>& inputKeyMaterial,
                                const std::vector<uint8_t>& salt, const std::vector<uint8_t>& info,
                                size_t length) {
    if (length > kHkdfMaxLength) {
        throw std::length_error("HKDF output longer than 8160 bytes");
    }
    Digest32 prk = hkdfSha256Extract(inputKeyMaterial, salt);
    std::vector<uint8_t> out = hkdfSha256Expand(prk, info, length);
    secureWipe(prk.data(), prk.size());
    return out;
}

}  // namespace ov
