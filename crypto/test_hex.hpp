#pragma once
// Hex helpers for the known-answer tables of the crypto tests.

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "wire/test_hex.hpp"

namespace ov::testing {

inline std::vector<uint8_t> fromHex(std::string_view hex) {
    return test::hex(hex);
}

template <size_t N>
std::array<uint8_t, N> arrayFromHex(std::string_view hex) {
    std::vector<uint8_t> bytes = fromHex(hex);
    std::array<uint8_t, N> out{};
    if (bytes.size() != N) {
        std::abort();  // a malformed table entry
    }
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
}

template <class Bytes>
std::string toHex(const Bytes& bytes) {
    return test::toHex(bytes, test::HexCase::Lower);
}

inline std::vector<uint8_t> fromText(std::string_view text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

}  // namespace ov::testing
