/*
 * Checks Ed25519 key derivation, signing and verification against published vectors, then checks
 * that verification refuses altered or degenerate input. The vectors in kCases give the known
 * answers, supply the valid key, message and signature that the Ed25519Rejects fixture changes one
 * part at a time, and serve as large-order points for the decoder. kBadKeys is walked twice:
 * through edwards::decode and hasSmallOrder, then through ed25519Verify with a hand-built
 * signature. The last test signs messages of many lengths and verifies its own output.
 */
#include "crypto/ed25519.hpp"

#include <gtest/gtest.h>

#include "crypto/edwards25519.hpp"
#include "crypto/test_hex.hpp"

namespace ov {
namespace {

using testing::arrayFromHex;
using testing::fromHex;
using testing::toHex;

// Byte strings are held as hex. The expected key and signature are compared with the output of
// toHex, so they must use its letter case.
struct SignCase {
    const char* name;
    const char* seed;
    const char* publicKey;
    const char* message;
    const char* signature;
};

// RFC 8032 7.1, tests 1 to 3.
const SignCase kCases[] = {
    {"TEST 1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9"
     "b46bd25bf5f0595bbe24655141438e7a100b"},
    {"TEST 2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f1"
     "1d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"TEST 3", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984d"
     "c6594a7c15e9716ed28dc027beceea1ec40a"},
};

// The group order L, little-endian.
const Key32 kOrder =
    arrayFromHex<32>("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");

TEST(Ed25519, Rfc8032PublicKeySignAndVerify) {
    for (const auto& c : kCases) {
        auto seed = arrayFromHex<32>(c.seed);
        auto message = fromHex(c.message);
        Key32 publicKey = ed25519PublicKey(seed);
        EXPECT_EQ(toHex(publicKey), c.publicKey) << c.name;
        Signature64 signature = ed25519Sign(seed, message.data(), message.size());
        EXPECT_EQ(toHex(signature), c.signature) << c.name;
        // Verifies the signature from the table, not the one just computed, so a signing error
        // does not show up here as a verification error too.
        EXPECT_TRUE(
            ed25519Verify(publicKey, message.data(), message.size(), arrayFromHex<64>(c.signature)))
            << c.name;
    }
}

// GoogleTest builds a new fixture object for each test, so no change carries over. The third
// vector is used because its message has bytes to alter; an empty one would leave the message loop
// below with nothing to do.
class Ed25519Rejects : public ::testing::Test {
  protected:
    Key32 publicKey = arrayFromHex<32>(kCases[2].publicKey);
    std::vector<uint8_t> message = fromHex(kCases[2].message);
    Signature64 signature = arrayFromHex<64>(kCases[2].signature);

    bool verify(const Signature64& s) {
        return ed25519Verify(publicKey, message.data(), message.size(), s);
    }
};

TEST_F(Ed25519Rejects, AnyChangedBitOfMessageOrSignature) {
    // Without this, a verifier that refused everything would pass all the checks below.
    ASSERT_TRUE(verify(signature));
    // Covers both halves: bits 0 to 255 lie in R, 256 to 511 in S. Bit 259, for example, is byte
    // 32 with mask 1 << 3 = 0x08.
    for (size_t bit = 0; bit < signature.size() * 8; ++bit) {
        Signature64 changed = signature;
        changed[bit / 8] ^= uint8_t(1 << (bit % 8));
        EXPECT_FALSE(verify(changed)) << "signature bit " << bit;
    }
    for (size_t bit = 0; bit < message.size() * 8; ++bit) {
        std::vector<uint8_t> changed = message;
        changed[bit / 8] ^= uint8_t(1 << (bit % 8));
        EXPECT_FALSE(ed25519Verify(publicKey, changed.data(), changed.size(), signature)) << bit;
    }
}

TEST_F(Ed25519Rejects, SPlusL) {
    // S + L passes the group equation; only the canonical-S test stops it.
    Signature64 malleated = signature;
    unsigned carry = 0;
    // Adds L to S, the little-endian number in bytes 32 to 63, one byte at a time. The first step
    // is 0x18 + 0xed = 0x105: 0x05 is stored and 1 carried; the next is 0xff + 0xd3 + 1 = 0x1d3.
    for (size_t i = 0; i < 32; ++i) {
        unsigned sum = malleated[32 + i] + kOrder[i] + carry;
        malleated[32 + i] = uint8_t(sum);
        carry = sum >> 8;
    }
    // A lost carry would leave S + L - 2^256, which is not congruent to S mod L, and the refusal
    // would then prove nothing about the range test. The top bytes are only 0x0a and 0x10, so the
    // sum fits.
    ASSERT_EQ(carry, 0u);
    EXPECT_FALSE(verify(malleated));
}

// S must lie in 0 .. L - 1. L is the first value outside that range and 2^256 - 1 the largest that
// 32 bytes can hold.
TEST_F(Ed25519Rejects, SEqualToLAndAboveIt) {
    Signature64 atOrder = signature;
    std::copy(kOrder.begin(), kOrder.end(), atOrder.begin() + 32);
    EXPECT_FALSE(verify(atOrder));
    Signature64 allOnes = signature;
    std::fill(allOnes.begin() + 32, allOnes.end(), 0xff);
    EXPECT_FALSE(verify(allOnes));
}

// Pins the order of work in ed25519Verify: the key must be decoded and refused before the message
// is hashed. The length of 2^40 needs a 64-bit size_t.
TEST_F(Ed25519Rejects, UndecodableKeyWithoutReadingTheMessage) {
    // y = 2 gives x^2 = 3 / (4d + 1), which has no square root mod p.
    auto undecodable =
        arrayFromHex<32>("0200000000000000000000000000000000000000000000000000000000000000");
    // The message pointer is unusable: reading it would crash.
    EXPECT_FALSE(ed25519Verify(undecodable, nullptr, size_t(1) << 40, signature));
}

// The other key is a valid one that decodes, so the refusal has to come from the signature
// equation.
TEST_F(Ed25519Rejects, AnotherKey) {
    EXPECT_FALSE(ed25519Verify(arrayFromHex<32>(kCases[0].publicKey), message.data(),
                               message.size(), signature));
}

// The canonical flag is the result expected from edwards::decode. Rows of both kinds must be
// refused by ed25519Verify.
struct BadKey {
    const char* name;
    const char* encoding;
    bool canonical;  // decodes under RFC 8032 5.1.3, to a point of small order
};

// The eight points of order dividing 8 and encodings that RFC 8032 5.1.3 refuses (y >= p,
// x = 0 with the sign bit set). Orders and roots checked with a few lines of Python over
// the curve equation of RFC 8032 5.1; the order-8 y values are those listed by Chalkias et
// al., "Taming the many EdDSAs" (2020).
const BadKey kBadKeys[] = {
    {"identity (0, 1)", "0100000000000000000000000000000000000000000000000000000000000000", true},
    {"order 2 (0, -1)", "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", true},
    {"order 4, y = 0", "0000000000000000000000000000000000000000000000000000000000000000", true},
    {"order 4, y = 0, x odd", "0000000000000000000000000000000000000000000000000000000000000080",
     true},
    {"order 8", "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05", true},
    {"order 8, x odd", "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85", true},
    {"order 8, -y", "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a", true},
    {"order 8, -y, x odd", "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",
     true},
    {"identity with the sign bit (x = 0)",
     "0100000000000000000000000000000000000000000000000000000000000080", false},
    {"order 2 with the sign bit (x = 0)",
     "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", false},
    {"y = p", "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},
    {"y = p, sign bit", "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", false},
    {"y = p + 1 (the identity)", "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
     false},
    {"y = p + 1, sign bit", "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
     false},
    {"y = p + 3 (a point of large order)",
     "f0ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},
    {"y = 2^255 - 1 = p + 18", "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
     false},
    {"y = p + 18, sign bit", "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
     false},
};

// R = B and S = 1: [S]B - [k]A = B whenever [k]A is the identity, which for a small-order A
// happens for one message in eight (and for every message when A is the identity).
const char* kBaseEncoding = "5866666666666666666666666666666666666666666666666666666666666666";

TEST(Ed25519StrictKeys, BadEncodingsAreRefusedOrDecodeOnlyToSmallOrder) {
    for (const BadKey& bad : kBadKeys) {
        Key32 key = arrayFromHex<32>(bad.encoding);
        edwards::Point point;
        // Has to be an ASSERT: decode leaves point unset when it fails, and hasSmallOrder would
        // then read it. Encodings with y >= p fail because the reduced y is written back
        // differently: p + 1 comes back as 1. The sign-bit rows with x = 0 pass that comparison
        // and fail on the later test of x.
        ASSERT_EQ(edwards::decode(point, key.data()), bad.canonical) << bad.name;
        if (bad.canonical) {
            EXPECT_TRUE(edwards::hasSmallOrder(point)) << bad.name;
        }
    }
    // Points of large order are not taken for small ones.
    edwards::Point point;
    // The counterpart of the loop above, which a hasSmallOrder that returned true for everything
    // would also pass.
    for (const auto& c : kCases) {
        ASSERT_TRUE(edwards::decode(point, arrayFromHex<32>(c.publicKey).data())) << c.name;
        EXPECT_FALSE(edwards::hasSmallOrder(point)) << c.name;
    }
    ASSERT_TRUE(edwards::decode(point, arrayFromHex<32>(kBaseEncoding).data()));
    EXPECT_FALSE(edwards::hasSmallOrder(point));
}

TEST(Ed25519StrictKeys, NoSignatureVerifiesUnderABadKey) {
    Signature64 forged{};
    auto base = arrayFromHex<32>(kBaseEncoding);
    std::copy(base.begin(), base.end(), forged.begin());
    // S is little-endian and starts at byte 32, so this sets S = 1; the other bytes of S are
    // already zero.
    forged[32] = 1;
    for (const BadKey& bad : kBadKeys) {
        Key32 key = arrayFromHex<32>(bad.encoding);
        // The message feeds the hash k, so each m gives a new k. For a key of order 8, a verifier
        // with no small-order check would accept about 8 of the 64 messages, and the chance that
        // none hits is (7/8)^64, about 1 in 5000.
        for (int m = 0; m < 64; ++m) {
            std::vector<uint8_t> message = {uint8_t(m), 'm', 's', 'g'};
            EXPECT_FALSE(ed25519Verify(key, message.data(), message.size(), forged))
                << bad.name << ", message " << m;
        }
    }
}

TEST(Ed25519, SigningIsDeterministicAndVerifiesForManyMessages) {
    Key32 seed{};
    // Runs through 43 lengths, 0 to 294, so the hashed input spans from one to several 128-byte
    // SHA-512 blocks. At n = 0 data() may be null, so signing and verifying must accept a null
    // pointer with zero length.
    for (size_t n = 0; n < 300; n += 7) {
        // Keeps the low byte of n, so 259 gives 3; key, length and fill byte all change together
        // on each pass.
        seed[0] = uint8_t(n);
        std::vector<uint8_t> message(n, uint8_t(n));
        Key32 publicKey = ed25519PublicKey(seed);
        Signature64 a = ed25519Sign(seed, message.data(), message.size());
        // Ed25519 derives its nonce from the seed and the message, not from a random source, so a
        // second call must give the same 64 bytes.
        EXPECT_EQ(a, ed25519Sign(seed, message.data(), message.size()));
        EXPECT_TRUE(ed25519Verify(publicKey, message.data(), message.size(), a)) << n;
    }
}

}  // namespace
}  // namespace ov
