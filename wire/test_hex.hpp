#pragma once
// Bytes written as hex, for the known-answer tables and datagram layouts of the tests.

#include <cstdint>
#include <string>
#include <string_view>

#include "wire/byte_codec.hpp"

namespace ov::test {

enum class HexCase { Lower, Upper };

// "4F 56 01 04" -> bytes; spaces are ignored, either case is read.
inline Bytes hex(std::string_view s) {
    auto nibble = [](char c) { return uint8_t(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10); };
    Bytes out;
    out.reserve(s.size() / 2);
    for (size_t i = 0; i + 1 < s.size();) {
        if (s[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(uint8_t(nibble(s[i]) << 4 | nibble(s[i + 1])));
        i += 2;
    }
    return out;
}

// Two digits per byte, no separators.
template <class Range>
std::string toHex(const Range& bytes, HexCase digits = HexCase::Upper) {
    const char* kDigits = digits == HexCase::Upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 15]);
    }
    return out;
}

}  // namespace ov::test
