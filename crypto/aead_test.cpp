#include "crypto/aead.hpp"

#include <gtest/gtest.h>

#include <numeric>

#include "crypto/test_hex.hpp"

namespace ov {
namespace {

using testing::arrayFromHex;
using testing::fromHex;
using testing::fromText;
using testing::toHex;

// RFC 8439 2.8.2.
struct Rfc8439Example {
    Key32 key =
        arrayFromHex<32>("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
    Nonce12 nonce = arrayFromHex<12>("070000004041424344454647");
    std::vector<uint8_t> aad = fromHex("50515253c0c1c2c3c4c5c6c7");
    std::vector<uint8_t> plaintext = fromText(
        "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
        "future, sunscreen would be it.");
    const char* sealed =
        "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69"
        "da92728b1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad67594"
        "5585808b4831d7bc3ff4def08e4b7a9de576d26586cec64b6116"
        "1ae10b594f09e26a7e902ecbd0600691";
};

TEST(Aead, Rfc8439SealAndOpen) {
    Rfc8439Example ex;
    std::vector<uint8_t> sealed =
        aeadSeal(ex.key, ex.nonce, ex.aad, ex.plaintext.data(), ex.plaintext.size());
    EXPECT_EQ(toHex(sealed), ex.sealed);
    auto opened = aeadOpen(ex.key, ex.nonce, ex.aad, sealed.data(), sealed.size());
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(*opened, ex.plaintext);
}

TEST(Aead, EmptyPlaintextIsTheTagAloneAndOpensToPresentEmpty) {
    Rfc8439Example ex;
    std::vector<uint8_t> sealed = aeadSeal(ex.key, ex.nonce, ex.aad, nullptr, 0);
    ASSERT_EQ(sealed.size(), kAeadTagSize);
    auto opened = aeadOpen(ex.key, ex.nonce, ex.aad, sealed.data(), sealed.size());
    ASSERT_TRUE(opened.has_value());
    EXPECT_TRUE(opened->empty());
}

TEST(Aead, InputsShorterThanTheTagOpenToNothing) {
    Rfc8439Example ex;
    std::vector<uint8_t> buffer(15, 0);
    EXPECT_FALSE(aeadOpen(ex.key, ex.nonce, ex.aad, nullptr, 0).has_value());
    for (size_t n = 0; n < kAeadTagSize; ++n) {
        EXPECT_FALSE(aeadOpen(ex.key, ex.nonce, ex.aad, buffer.data(), n).has_value()) << n;
    }
}

TEST(Aead, EveryFlippedBitOfAadCiphertextOrTagIsRejected) {
    Rfc8439Example ex;
    std::vector<uint8_t> sealed =
        aeadSeal(ex.key, ex.nonce, ex.aad, ex.plaintext.data(), ex.plaintext.size());
    for (size_t bit = 0; bit < sealed.size() * 8; ++bit) {
        std::vector<uint8_t> tampered = sealed;
        tampered[bit / 8] ^= uint8_t(1 << (bit % 8));
        EXPECT_FALSE(aeadOpen(ex.key, ex.nonce, ex.aad, tampered.data(), tampered.size()))
            << "sealed bit " << bit;
    }
    for (size_t bit = 0; bit < ex.aad.size() * 8; ++bit) {
        std::vector<uint8_t> aad = ex.aad;
        aad[bit / 8] ^= uint8_t(1 << (bit % 8));
        EXPECT_FALSE(aeadOpen(ex.key, ex.nonce, aad, sealed.data(), sealed.size()))
            << "aad bit " << bit;
    }
}

TEST(Aead, WrongKeyNonceOrLengthIsRejected) {
    Rfc8439Example ex;
    std::vector<uint8_t> sealed =
        aeadSeal(ex.key, ex.nonce, ex.aad, ex.plaintext.data(), ex.plaintext.size());
    Key32 otherKey = ex.key;
    otherKey[31] ^= 1;
    Nonce12 otherNonce = ex.nonce;
    otherNonce[0] ^= 1;
    EXPECT_FALSE(aeadOpen(otherKey, ex.nonce, ex.aad, sealed.data(), sealed.size()));
    EXPECT_FALSE(aeadOpen(ex.key, otherNonce, ex.aad, sealed.data(), sealed.size()));
    EXPECT_FALSE(aeadOpen(ex.key, ex.nonce, ex.aad, sealed.data() + 1, sealed.size() - 1));
    EXPECT_FALSE(aeadOpen(ex.key, ex.nonce, ex.aad, sealed.data(), sealed.size() - 1));
    EXPECT_FALSE(aeadOpen(ex.key, ex.nonce, {}, sealed.data(), sealed.size()));
}

TEST(Aead, RoundTripAtEveryLengthUpTo3000) {
    Key32 key;
    std::iota(key.begin(), key.end(), uint8_t(3));
    std::vector<uint8_t> text(3000);
    std::iota(text.begin(), text.end(), uint8_t(0));
    std::vector<uint8_t> aad = fromText("header");
    for (size_t n = 0; n <= text.size(); n += (n < 300 ? 1 : 37)) {
        Nonce12 nonce{};
        nonce[11] = uint8_t(n);
        std::vector<uint8_t> sealed = aeadSeal(key, nonce, aad, text.data(), n);
        ASSERT_EQ(sealed.size(), n + kAeadTagSize);
        auto opened = aeadOpen(key, nonce, aad, sealed.data(), sealed.size());
        ASSERT_TRUE(opened.has_value()) << n;
        ASSERT_TRUE(std::equal(opened->begin(), opened->end(), text.begin())) << n;
        ASSERT_EQ(opened->size(), n);
    }
}

TEST(Aead, BufferFormsReproduceRfc8439) {
    Rfc8439Example ex;
    std::vector<uint8_t> sealed(ex.plaintext.size() + kAeadTagSize);
    aeadSeal(ex.key, ex.nonce, ex.aad, ex.plaintext, sealed.data());
    EXPECT_EQ(toHex(sealed), ex.sealed);
    std::vector<uint8_t> opened(ex.plaintext.size());
    ASSERT_TRUE(aeadOpen(ex.key, ex.nonce, ex.aad, sealed, opened.data()));
    EXPECT_EQ(opened, ex.plaintext);
}

TEST(Aead, BufferFormsMatchVectorFormsAndWriteNothingOnFailure) {
    Key32 key;
    std::iota(key.begin(), key.end(), uint8_t(9));
    const Nonce12 nonce = arrayFromHex<12>("000000000000000000000007");
    const std::vector<uint8_t> aad = fromHex("4f5601220000000000000007");
    std::vector<uint8_t> text(600);
    std::iota(text.begin(), text.end(), uint8_t(5));
    for (size_t n = 0; n <= text.size(); n += (n < 140 ? 1 : 37)) {
        std::vector<uint8_t> sealed(n + kAeadTagSize);
        aeadSeal(key, nonce, aad, {text.data(), n}, sealed.data());
        ASSERT_EQ(sealed, aeadSeal(key, nonce, aad, text.data(), n)) << n;

        std::vector<uint8_t> opened(n);
        ASSERT_TRUE(aeadOpen(key, nonce, aad, sealed, opened.data())) << n;
        ASSERT_TRUE(std::equal(opened.begin(), opened.end(), text.begin())) << n;

        sealed[n / 2] ^= 0x20;
        std::vector<uint8_t> untouched(n, 0xEE);
        ASSERT_FALSE(aeadOpen(key, nonce, aad, sealed, untouched.data())) << n;
        ASSERT_EQ(untouched, std::vector<uint8_t>(n, 0xEE)) << n;
    }
    uint8_t out[kAeadTagSize];
    for (size_t n = 0; n < kAeadTagSize; ++n)
        EXPECT_FALSE(aeadOpen(key, nonce, aad, {text.data(), n}, out)) << n;
}

}  // namespace
}  // namespace ov
