#include "crypto/x25519.hpp"

#include <gtest/gtest.h>

#include <random>

#include "crypto/test_hex.hpp"

namespace ov {
namespace {

using testing::arrayFromHex;
using testing::toHex;

struct LadderCase {
    const char* scalar;
    const char* u;
    const char* result;
};

// RFC 7748 5.2.
const LadderCase kLadder[] = {
    {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
     "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
     "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
    {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
     "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
     "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
};

TEST(X25519, Rfc7748LadderVectors) {
    for (const auto& c : kLadder) {
        EXPECT_EQ(toHex(x25519(arrayFromHex<32>(c.scalar), arrayFromHex<32>(c.u))), c.result);
    }
}

TEST(X25519, Rfc7748IteratedOnceAndAThousandTimes) {
    // RFC 7748 5.2: k = u = 9, then k, u = x25519(k, u), k.
    Key32 k{9}, u{9};
    for (int i = 1; i <= 1000; ++i) {
        Key32 next = x25519(k, u);
        u = k;
        k = next;
        if (i == 1) {
            EXPECT_EQ(toHex(k), "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079");
        }
    }
    EXPECT_EQ(toHex(k), "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51");
}

TEST(X25519, Rfc7748DiffieHellman) {
    // RFC 7748 6.1.
    auto alicePrivate =
        arrayFromHex<32>("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    auto bobPrivate =
        arrayFromHex<32>("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
    Key32 alicePublic = x25519Base(alicePrivate);
    Key32 bobPublic = x25519Base(bobPrivate);
    EXPECT_EQ(toHex(alicePublic),
              "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    EXPECT_EQ(toHex(bobPublic), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    const char* shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
    EXPECT_EQ(toHex(x25519(alicePrivate, bobPublic)), shared);
    EXPECT_EQ(toHex(x25519(bobPrivate, alicePublic)), shared);
}

TEST(X25519, BaseEqualsTheLadderOnNine) {
    // x25519Base goes through the Edwards base-point table; the ladder must agree.
    std::mt19937 rng(25519);
    const Key32 nine{9};
    for (int i = 0; i < 200; ++i) {
        Key32 secret;
        for (auto& b : secret)
            b = uint8_t(rng());
        ASSERT_EQ(x25519Base(secret), x25519(secret, nine)) << toHex(secret);
    }
}

TEST(X25519, AllZeroPeerGivesAllZeroResult) {
    auto secret =
        arrayFromHex<32>("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    EXPECT_EQ(x25519(secret, Key32{}), Key32{});
}

TEST(X25519, TopBitOfPeerIsIgnoredAndScalarIsClamped) {
    auto secret =
        arrayFromHex<32>("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4");
    auto peer =
        arrayFromHex<32>("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c");
    Key32 expected = x25519(secret, peer);
    Key32 peerTopBit = peer;
    peerTopBit[31] ^= 0x80;
    EXPECT_EQ(x25519(secret, peerTopBit), expected);
    Key32 unclamped = secret;
    unclamped[0] ^= 0x07;   // the three low bits
    unclamped[31] ^= 0xc0;  // bits 255 and 254
    EXPECT_EQ(x25519(unclamped, peer), expected);
}

}  // namespace
}  // namespace ov
