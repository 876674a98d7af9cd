#pragma once
// Helpers for the wire tests: datagrams written as hex, and the message of a DecodeError.

#include <cstdint>
#include <string>
#include <string_view>

#include "wire/byte_codec.hpp"

namespace ov::test {

// "4F 56 01 04" -> bytes; spaces are ignored.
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

inline std::string toHex(std::span<const uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (uint8_t b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 15]);
    }
    return out;
}

// The DecodeError message thrown by f, or "" when f returns normally.
template <class F>
std::string errorOf(F&& f) {
    try {
        f();
    } catch (const DecodeError& e) {
        return e.what();
    }
    return "";
}

}  // namespace ov::test
