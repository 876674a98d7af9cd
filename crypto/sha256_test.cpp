#include "crypto/sha256.hpp"

#include <gtest/gtest.h>

#include "crypto/test_hash.hpp"
#include "crypto/test_hex.hpp"

namespace ov {
namespace {

using testing::expectEverySplitHashesToWhole;
using testing::fromText;
using testing::toHex;

struct HashCase {
    const char* message;
    const char* digest;
};

// FIPS 180-4 examples (NIST CSRC "SHA256.pdf"): empty, one block, two blocks.
const HashCase kCases[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
};

TEST(Sha256, FipsExamples) {
    for (const auto& c : kCases) {
        auto message = fromText(c.message);
        EXPECT_EQ(toHex(sha256(message.data(), message.size())), c.digest) << c.message;
    }
}

TEST(Sha256, MillionAs) {
    // FIPS 180-4 long message: one million 'a'.
    std::vector<uint8_t> message(1000000, 'a');
    EXPECT_EQ(toHex(sha256(message.data(), message.size())),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256, PartsEqualOneShotAtEverySplit) {
    std::vector<uint8_t> message(200);
    for (size_t i = 0; i < message.size(); ++i) {
        message[i] = uint8_t(i * 7 + 3);
    }
    const Digest32 whole = sha256(message.data(), message.size());
    expectEverySplitHashesToWhole(whole, message, 13, 29,
                                  [](testing::HashParts parts) { return sha256(parts); });
}

}  // namespace
}  // namespace ov
