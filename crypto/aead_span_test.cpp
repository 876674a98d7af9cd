// The buffer forms of the AEAD against the vector forms, which the known answers pin down.
#include <gtest/gtest.h>

#include <vector>

#include "crypto/aead.hpp"
#include "crypto/test_hex.hpp"

namespace ov {
namespace {

using testing::arrayFromHex;
using testing::fromHex;
using testing::fromText;
using testing::toHex;

TEST(AeadSpan, Rfc8439Example) {  // RFC 8439 2.8.2
    const Key32 key =
        arrayFromHex<32>("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
    const Nonce12 nonce = arrayFromHex<12>("070000004041424344454647");
    const std::vector<uint8_t> aad = fromHex("50515253c0c1c2c3c4c5c6c7");
    const std::vector<uint8_t> plaintext = fromText(
        "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
        "future, sunscreen would be it.");
    std::vector<uint8_t> sealed(plaintext.size() + kAeadTagSize);
    aeadSeal(key, nonce, aad, plaintext, sealed.data());
    EXPECT_EQ(toHex(sealed),
              "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca96712"
              "82fafb69da92728b1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58"
              "fab324e4fad675945585808b4831d7bc3ff4def08e4b7a9de576d26586cec64b6116"
              "1ae10b594f09e26a7e902ecbd0600691");
    std::vector<uint8_t> opened(plaintext.size());
    ASSERT_TRUE(aeadOpen(key, nonce, aad, sealed, opened.data()));
    EXPECT_EQ(opened, plaintext);
}

TEST(AeadSpan, MatchesTheVectorFormsAtEveryLength) {
    Key32 key;
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = uint8_t(3 * i + 1);
    const Nonce12 nonce = arrayFromHex<12>("000000000000000000000007");
    const std::vector<uint8_t> aad = fromHex("4f56012200000000000000070102");
    std::vector<uint8_t> plaintext(600);
    for (size_t i = 0; i < plaintext.size(); ++i)
        plaintext[i] = uint8_t(i * 7);

    for (size_t n = 0; n <= plaintext.size(); n += (n < 140 ? 1 : 37)) {
        const std::vector<uint8_t> expected = aeadSeal(key, nonce, aad, plaintext.data(), n);
        std::vector<uint8_t> sealed(n + kAeadTagSize);
        aeadSeal(key, nonce, aad, {plaintext.data(), n}, sealed.data());
        ASSERT_EQ(sealed, expected) << n;

        std::vector<uint8_t> opened(n, 0xEE);
        ASSERT_TRUE(aeadOpen(key, nonce, aad, sealed, opened.data())) << n;
        ASSERT_EQ(opened, std::vector<uint8_t>(plaintext.begin(), plaintext.begin() + n));

        // A failed open writes nothing.
        sealed[n / 2] ^= 0x20;
        std::vector<uint8_t> untouched(n, 0xEE);
        ASSERT_FALSE(aeadOpen(key, nonce, aad, sealed, untouched.data())) << n;
        ASSERT_EQ(untouched, std::vector<uint8_t>(n, 0xEE));
    }
}

TEST(AeadSpan, ShortInputsDoNotOpen) {
    const Key32 key{};
    const Nonce12 nonce{};
    const std::vector<uint8_t> sealed(15);
    uint8_t out[16];
    for (size_t n = 0; n < kAeadTagSize; ++n)
        EXPECT_FALSE(aeadOpen(key, nonce, {}, {sealed.data(), n}, out)) << n;
}

}  // namespace
}  // namespace ov
