#include "signal/base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ov {
namespace {

std::vector<uint8_t> bytesOf(std::string_view s) {
    return {s.begin(), s.end()};
}

// RFC 4648 section 10 test vectors.
struct Vector {
    const char* plain;
    const char* encoded;
};
constexpr Vector kRfc4648[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
};

TEST(Base64, Rfc4648Vectors) {
    for (const Vector& v : kRfc4648) {
        EXPECT_EQ(base64Encode(bytesOf(v.plain)), v.encoded);
        auto decoded = base64Decode(v.encoded);
        ASSERT_TRUE(decoded.has_value()) << v.encoded;
        EXPECT_EQ(*decoded, bytesOf(v.plain));
    }
}

TEST(Base64, UsesPlusAndSlash) {
    const std::vector<uint8_t> bytes = {0xFB, 0xEF, 0xFF};
    EXPECT_EQ(base64Encode(bytes), "++//");
    EXPECT_EQ(base64Decode("++//"), bytes);
}

TEST(Base64, KeyAndSignatureLengths) {
    EXPECT_EQ(base64Encode(std::vector<uint8_t>(32, 0xAB)).size(), 44u);
    EXPECT_EQ(base64Encode(std::vector<uint8_t>(64, 0xCD)).size(), 88u);
}

TEST(Base64, EveryLengthRoundTrips) {
    std::vector<uint8_t> bytes;
    for (int n = 0; n < 70; ++n) {
        EXPECT_EQ(base64Decode(base64Encode(bytes)), bytes) << n;
        bytes.push_back(static_cast<uint8_t>(n * 37 + 11));
    }
}

TEST(Base64, DecoderRefusesNonCanonicalText) {
    const char* cases[] = {
        "Zg",        // unpadded
        "Zg=",       // short padding
        "Zg==Zg==",  // padding before the end
        "Z===",      // three pad characters
        "=Zg=",
        "Zh==",  // unused bits set
        "Zm9=",  // unused bits set
        "Zm9v\n",   "Zm 9",
        "Zm9-",  // URL-safe alphabet
        "Zm9_",     "Zm9v====",
    };
    for (const char* text : cases) {
        EXPECT_FALSE(base64Decode(text).has_value()) << text;
    }
}

TEST(Base64, FixedSizeDecoding) {
    const std::string key = base64Encode(std::vector<uint8_t>(32, 7));
    auto fixed = base64DecodeFixed<32>(key);
    ASSERT_TRUE(fixed.has_value());
    EXPECT_EQ((*fixed)[31], 7);
    EXPECT_FALSE(base64DecodeFixed<31>(key).has_value());
    EXPECT_FALSE(base64DecodeFixed<32>("").has_value());
}

}  // namespace
}  // namespace ov
