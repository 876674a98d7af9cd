#include "crypto/sha512.hpp"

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

// FIPS 180-4 examples (NIST CSRC "SHA512.pdf"): empty, one block, two blocks.
const HashCase kCases[] = {
    {"",
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877e"
     "ec2f63b931bd47417a81a538327af927da3e"},
    {"abc",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3fe"
     "ebbd454d4423643ce80e2a9ac94fa54ca49f"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmno"
     "pqrsmnopqrstnopqrstu",
     "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5"
     "433ac7d329eeb6dd26545e96e55b874be909"},
};

TEST(Sha512, FipsExamples) {
    for (const auto& c : kCases) {
        auto message = fromText(c.message);
        EXPECT_EQ(toHex(sha512(message.data(), message.size())), c.digest) << c.message;
    }
}

TEST(Sha512, PartsEqualOneShotAtEverySplit) {
    std::vector<uint8_t> message(300);
    for (size_t i = 0; i < message.size(); ++i) {
        message[i] = uint8_t(i * 11 + 5);
    }
    const Digest64 whole = sha512(message.data(), message.size());
    expectEverySplitHashesToWhole(whole, message, 17, 31,
                                  [](testing::HashParts parts) { return sha512(parts); });
}

}  // namespace
}  // namespace ov
