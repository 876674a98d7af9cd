#include "crypto/hmac_sha256.hpp"

#include <array>
#include <cstring>

#include "crypto/constant_time.hpp"
#include "crypto/sha256.hpp"

namespace ov {

namespace {
constexpr size_t kBlockSize = 64;
constexpr uint8_t kInnerPad = 0x36;
constexpr uint8_t kOuterPad = 0x5C;
}  // namespace

Digest32 hmacSha256(std::span<const uint8_t> key,
                    std::initializer_list<std::span<const uint8_t>> messageParts) {
    std::array<uint8_t, kBlockSize> block{};
    if (key.size() > kBlockSize) {
        Digest32 hashed = sha256(key.data(), key.size());
        std::memcpy(block.data(), hashed.data(), hashed.size());
        secureWipe(hashed.data(), hashed.size());
    } else if (!key.empty()) {
        std::memcpy(block.data(), key.data(), key.size());
    }

    std::array<uint8_t, kBlockSize> pad;
    for (size_t i = 0; i < kBlockSize; ++i) {
        pad[i] = block[i] ^ kInnerPad;
    }
    std::vector<std::span<const uint8_t>> inner{std::span<const uint8_t>(pad)};
    inner.insert(inner.end(), messageParts.begin(), messageParts.end());
    Digest32 innerHash = sha256(std::span<const std::span<const uint8_t>>(inner));

    for (size_t i = 0; i < kBlockSize; ++i) {
        pad[i] = block[i] ^ kOuterPad;
    }
    Digest32 mac = sha256({pad, innerHash});
    secureWipe(block.data(), block.size());
    secureWipe(pad.data(), pad.size());
    secureWipe(innerHash.data(), innerHash.size());
    return mac;
}

Digest32 hmacSha256(const std::vector<uint8_t>& key, const std::vector<uint8_t>& message) {
    return hmacSha256(std::span<const uint8_t>(key), {std::span<const uint8_t>(message)});
}

}  // namespace ov
