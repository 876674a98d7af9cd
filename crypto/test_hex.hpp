#pragma once
// Hex helpers for the known-answer tables of the crypto tests.

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace ov::testing {

inline std::vector<uint8_t> fromHex(std::string_view hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(uint8_t(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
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
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 15]);
    }
    return out;
}

inline std::vector<uint8_t> fromText(std::string_view text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

}  // namespace ov::testing
