#include "crypto/hmac_sha256.hpp"

#include <gtest/gtest.h>

#include "crypto/sha256.hpp"
#include "crypto/test_hex.hpp"

namespace ov {
namespace {

using testing::fromHex;
using testing::fromText;
using testing::toHex;

struct HmacCase {
    const char* name;
    std::vector<uint8_t> key;
    std::vector<uint8_t> data;
    const char* mac;  // case 5 lists only the first 128 bits
};

// RFC 4231 section 4, test cases 1 to 7 (6 and 7 use a 131-byte key, hashed first).
const HmacCase kCases[] = {
    {"4.2", std::vector<uint8_t>(20, 0x0b), fromText("Hi There"),
     "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
    {"4.3", fromText("Jefe"), fromText("what do ya want for nothing?"),
     "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
    {"4.4", std::vector<uint8_t>(20, 0xaa), std::vector<uint8_t>(50, 0xdd),
     "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
    {"4.5", fromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"),
     std::vector<uint8_t>(50, 0xcd),
     "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
    {"4.6", std::vector<uint8_t>(20, 0x0c), fromText("Test With Truncation"),
     "a3b6167473100ee06e0c796c2955552b"},
    {"4.7", std::vector<uint8_t>(131, 0xaa),
     fromText("Test Using Larger Than Block-Size Key - Hash Key First"),
     "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    {"4.8", std::vector<uint8_t>(131, 0xaa),
     fromText("This is a test using a larger than block-size key and a larger than block-size "
              "data. The key needs to be hashed before being used by the HMAC algorithm."),
     "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
};

TEST(HmacSha256, Rfc4231) {
    for (const auto& c : kCases) {
        std::string mac = toHex(hmacSha256(c.key, c.data));
        EXPECT_EQ(mac.substr(0, std::string(c.mac).size()), c.mac) << "RFC 4231 " << c.name;
    }
}

TEST(HmacSha256, PartsEqualOneMessage) {
    std::vector<uint8_t> key = fromText("key");
    std::vector<uint8_t> message = fromText("a message in three parts");
    std::span<const uint8_t> all(message);
    EXPECT_EQ(hmacSha256(key, {all.first(2), all.subspan(2, 10), all.subspan(12)}),
              hmacSha256(key, message));
}

TEST(HmacSha256, OnlyKeysLongerThanTheBlockAreReplacedByTheirDigest) {
    std::vector<uint8_t> message = fromText("m");
    for (size_t size : {32, 63, 64, 65, 131}) {
        std::vector<uint8_t> key(size, 0x42);
        Digest32 digest = sha256(key.data(), key.size());
        std::vector<uint8_t> digestKey(digest.begin(), digest.end());
        bool sameAsDigestKey = hmacSha256(key, message) == hmacSha256(digestKey, message);
        EXPECT_EQ(sameAsDigestKey, size > 64) << size;
    }
}

}  // namespace
}  // namespace ov
