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
#include "wire/test_hex.hpp"

namespace ov::test {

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
