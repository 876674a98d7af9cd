#pragma once
// Helpers for the wire tests: datagrams written as hex, filled keys, DecodeError messages.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "wire/byte_codec.hpp"
#include "wire/header.hpp"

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

// s repeated n times: repeat("00", 24) is 24 zero bytes in hex.
inline std::string repeat(std::string_view s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i)
        out += s;
    return out;
}

template <size_t N>
std::array<uint8_t, N> filled(uint8_t v) {
    std::array<uint8_t, N> a;
    a.fill(v);
    return a;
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

// A canonical datagram and its record: decoding gives the record, encoding the record gives the
// datagram back. `shortest` is the length of the shortest prefix that still decodes (less
// than the whole for layouts that end in a rest or an optional byte).
template <class Record>
struct Layout {
    const char* name;
    std::string hex;
    Record record;
    size_t shortest;
};

template <class Record, class Decode, class Encode>
void expectLayoutsBothWays(const std::vector<Layout<Record>>& layouts, Decode decode,
                           Encode encode) {
    for (const Layout<Record>& c : layouts) {
        SCOPED_TRACE(c.name);
        Bytes bytes = hex(c.hex);
        EXPECT_EQ(decode(bytes.data(), bytes.size()), c.record);
        EXPECT_EQ(toHex(encode(c.record)), toHex(bytes));
    }
}

// Every cut behind the header is "truncated" until the shortest valid prefix, then decodes.
template <class Record, class Decode>
void expectCutsTruncated(const std::vector<Layout<Record>>& layouts, Decode decode) {
    for (const Layout<Record>& c : layouts) {
        SCOPED_TRACE(c.name);
        Bytes bytes = hex(c.hex);
        for (size_t len = kHeaderSize; len < bytes.size(); ++len) {
            std::string err = errorOf([&] { decode(bytes.data(), len); });
            EXPECT_EQ(err, len < c.shortest ? "truncated" : "") << "length " << len;
        }
    }
}

}  // namespace ov::test
