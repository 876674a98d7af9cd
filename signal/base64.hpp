#pragma once
// Standard Base64 (RFC 4648 section 4: "+" and "/", padded with "=").

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ov {

std::string base64Encode(std::span<const uint8_t> bytes);

// Strict: only the canonical padded form is accepted (length a multiple of 4, padding only at
// the end, unused bits zero, no whitespace). Anything else gives nothing.
std::optional<std::vector<uint8_t>> base64Decode(std::string_view text);

// Decodes exactly N bytes into a fixed-size array, or gives nothing.
template <size_t N>
std::optional<std::array<uint8_t, N>> base64DecodeFixed(std::string_view text) {
    auto bytes = base64Decode(text);
    if (!bytes || bytes->size() != N) {
        return std::nullopt;
    }
    std::array<uint8_t, N> out;
    for (size_t i = 0; i < N; ++i) {
        out[i] = (*bytes)[i];
    }
    return out;
}

}  // namespace ov
