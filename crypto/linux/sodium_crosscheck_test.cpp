// Our primitives against libsodium on many random inputs (fixed seeds): both must agree byte
// for byte, and each must accept what the other produced.

#include <gtest/gtest.h>
#include <sodium.h>

#include <random>
#include <vector>

#include "crypto/aead.hpp"
#include "crypto/ed25519.hpp"
#include "crypto/edwards25519.hpp"
#include "crypto/hmac_sha256.hpp"
#include "crypto/scalar25519.hpp"
#include "crypto/sha256.hpp"
#include "crypto/sha512.hpp"
#include "crypto/x25519.hpp"

namespace ov {
namespace {

class SodiumCrossCheck : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_GE(sodium_init(), 0); }

    std::vector<uint8_t> bytes(size_t size) {
        std::vector<uint8_t> out(size);
        for (auto& b : out) {
            b = uint8_t(rng_());
        }
        return out;
    }
    template <size_t N>
    std::array<uint8_t, N> array() {
        std::array<uint8_t, N> out;
        for (auto& b : out) {
            b = uint8_t(rng_());
        }
        return out;
    }
    size_t below(size_t limit) { return size_t(rng_() % limit); }

    std::mt19937_64 rng_{0x0ba5eba11};
};

TEST_F(SodiumCrossCheck, Sha256AndSha512) {
    for (int i = 0; i < 3000; ++i) {
        auto message = bytes(i < 300 ? size_t(i) : below(2000));
        uint8_t expected256[crypto_hash_sha256_BYTES], expected512[crypto_hash_sha512_BYTES];
        crypto_hash_sha256(expected256, message.data(), message.size());
        crypto_hash_sha512(expected512, message.data(), message.size());
        Digest32 ours256 = sha256(message.data(), message.size());
        Digest64 ours512 = sha512(message.data(), message.size());
        ASSERT_TRUE(std::equal(ours256.begin(), ours256.end(), expected256)) << message.size();
        ASSERT_TRUE(std::equal(ours512.begin(), ours512.end(), expected512)) << message.size();
    }
}

TEST_F(SodiumCrossCheck, HmacSha256WithKeysOfAnyLength) {
    for (int i = 0; i < 3000; ++i) {
        auto key = bytes(below(200));
        auto message = bytes(below(600));
        crypto_auth_hmacsha256_state state;
        uint8_t expected[crypto_auth_hmacsha256_BYTES];
        const uint8_t noKey = 0;  // libsodium wants a pointer even for an empty key
        crypto_auth_hmacsha256_init(&state, key.empty() ? &noKey : key.data(), key.size());
        crypto_auth_hmacsha256_update(&state, message.data(), message.size());
        crypto_auth_hmacsha256_final(&state, expected);
        Digest32 ours = hmacSha256(key, message);
        ASSERT_TRUE(std::equal(ours.begin(), ours.end(), expected))
            << key.size() << " " << message.size();
    }
}

TEST_F(SodiumCrossCheck, AeadSealAndOpenEveryLengthTo3000) {
    for (size_t n = 0; n <= 3000; ++n) {
        auto key = array<32>();
        auto nonce = array<12>();
        auto aad = bytes(below(80));
        auto plaintext = bytes(n);

        std::vector<uint8_t> expected(n + crypto_aead_chacha20poly1305_ietf_ABYTES);
        unsigned long long expectedSize = 0;
        crypto_aead_chacha20poly1305_ietf_encrypt(expected.data(), &expectedSize, plaintext.data(),
                                                  n, aad.data(), aad.size(), nullptr, nonce.data(),
                                                  key.data());
        std::vector<uint8_t> sealed = aeadSeal(key, nonce, aad, plaintext.data(), n);
        ASSERT_EQ(sealed, expected) << n;

        auto opened = aeadOpen(key, nonce, aad, expected.data(), expected.size());
        ASSERT_TRUE(opened.has_value()) << n;
        ASSERT_EQ(*opened, plaintext) << n;
        std::vector<uint8_t> decrypted(n + 1);
        unsigned long long decryptedSize = 0;
        ASSERT_EQ(crypto_aead_chacha20poly1305_ietf_decrypt(
                      decrypted.data(), &decryptedSize, nullptr, sealed.data(), sealed.size(),
                      aad.data(), aad.size(), nonce.data(), key.data()),
                  0)
            << n;

        // One flipped bit anywhere: neither side opens it.
        std::vector<uint8_t> tampered = sealed;
        size_t bit = below(tampered.size() * 8);
        tampered[bit / 8] ^= uint8_t(1 << (bit % 8));
        ASSERT_FALSE(aeadOpen(key, nonce, aad, tampered.data(), tampered.size())) << n;
        ASSERT_NE(crypto_aead_chacha20poly1305_ietf_decrypt(
                      decrypted.data(), &decryptedSize, nullptr, tampered.data(), tampered.size(),
                      aad.data(), aad.size(), nonce.data(), key.data()),
                  0)
            << n;
    }
}

TEST_F(SodiumCrossCheck, X25519RandomAndEdgeValues) {
    std::vector<Key32> peers;
    for (int i = 0; i < 2000; ++i) {
        peers.push_back(array<32>());
    }
    // Edge u values: 0, 1, p - 1, p, p + 1, 2^255 - 1 (non-canonical ones are taken mod p).
    Key32 edge{};
    peers.push_back(edge);
    edge[0] = 1;
    peers.push_back(edge);
    for (uint8_t low : {0xec, 0xed, 0xee, 0xff}) {
        Key32 nearP;
        nearP.fill(0xff);
        nearP[0] = low;
        nearP[31] = 0x7f;
        peers.push_back(nearP);
    }
    for (const Key32& peer : peers) {
        auto secret = array<32>();
        Key32 expected{};
        // libsodium refuses an all-zero result but still writes it; ours leaves that check
        // to the caller.
        int refused = crypto_scalarmult_curve25519(expected.data(), secret.data(), peer.data());
        ASSERT_EQ(refused != 0, expected == Key32{});
        ASSERT_EQ(x25519(secret, peer), expected);
        Key32 expectedBase;
        crypto_scalarmult_curve25519_base(expectedBase.data(), secret.data());
        ASSERT_EQ(x25519Base(secret), expectedBase);
    }
}

TEST_F(SodiumCrossCheck, Ed25519KeysSignaturesAndVerification) {
    for (int i = 0; i < 1000; ++i) {
        auto seed = array<32>();
        auto message = bytes(below(300));
        uint8_t publicKey[crypto_sign_PUBLICKEYBYTES], secretKey[crypto_sign_SECRETKEYBYTES];
        crypto_sign_seed_keypair(publicKey, secretKey, seed.data());
        Key32 ourPublic = ed25519PublicKey(seed);
        ASSERT_TRUE(std::equal(ourPublic.begin(), ourPublic.end(), publicKey));

        Signature64 theirs;
        crypto_sign_detached(theirs.data(), nullptr, message.data(), message.size(), secretKey);
        Signature64 ours = ed25519Sign(seed, message.data(), message.size());
        ASSERT_EQ(ours, theirs);  // deterministic signatures agree
        ASSERT_TRUE(ed25519Verify(ourPublic, message.data(), message.size(), theirs));
        ASSERT_EQ(
            crypto_sign_verify_detached(ours.data(), message.data(), message.size(), publicKey), 0);

        Signature64 tampered = ours;
        size_t bit = below(tampered.size() * 8);
        tampered[bit / 8] ^= uint8_t(1 << (bit % 8));
        ASSERT_FALSE(ed25519Verify(ourPublic, message.data(), message.size(), tampered));
        ASSERT_NE(
            crypto_sign_verify_detached(tampered.data(), message.data(), message.size(), publicKey),
            0);
    }
}

TEST_F(SodiumCrossCheck, Ed25519SigningWithTheKnownPublicKeyGivesTheSameSignature) {
    for (int i = 0; i < 500; ++i) {
        auto seed = array<32>();
        auto message = bytes(below(200));
        uint8_t publicKey[crypto_sign_PUBLICKEYBYTES], secretKey[crypto_sign_SECRETKEYBYTES];
        crypto_sign_seed_keypair(publicKey, secretKey, seed.data());
        Signature64 theirs;
        crypto_sign_detached(theirs.data(), nullptr, message.data(), message.size(), secretKey);
        Key32 knownKey;
        std::copy(publicKey, publicKey + 32, knownKey.begin());
        ASSERT_EQ(ed25519Sign(seed, knownKey, message.data(), message.size()), theirs);
    }
}

TEST_F(SodiumCrossCheck, BasePointCombOnRandomAndEdgeScalars) {
    std::vector<Key32> scalars;
    for (int i = 0; i < 2000; ++i) {
        Key32 s = array<32>();
        s[31] &= 0x7f;  // the comb takes scalars below 2^255
        scalars.push_back(s);
    }
    // Every radix-16 digit at its extremes (all 8s carry through every digit), the same for
    // radix-32 digits (every 5-bit group 15, 16 or 17), L - 1, L and L + 1, the largest
    // scalar, and single bits.
    Key32 edge;
    for (uint8_t fill : {0x88, 0x77, 0x99, 0xff, 0x08, 0x80}) {
        edge.fill(fill);
        edge[31] &= 0x7f;
        scalars.push_back(edge);
    }
    for (unsigned digit : {15u, 16u, 17u}) {
        edge.fill(0);
        for (int bit = 0; bit < 255; ++bit) {
            edge[bit / 8] |= uint8_t(((digit >> (bit % 5)) & 1) << (bit % 8));
        }
        scalars.push_back(edge);
    }
    const uint8_t order[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                               0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                               0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
    for (int delta : {-1, 1}) {
        std::copy(order, order + 32, edge.begin());
        edge[0] = uint8_t(edge[0] + delta);
        scalars.push_back(edge);
    }
    for (int bit = 0; bit < 255; bit += 17) {
        edge.fill(0);
        edge[bit / 8] = uint8_t(1 << (bit % 8));
        scalars.push_back(edge);
    }
    for (const Key32& s : scalars) {
        uint8_t expected[32];
        ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(expected, s.data()), 0);
        uint8_t ours[32];
        edwards::encode(ours, edwards::scalarMultBase(s.data()));
        ASSERT_TRUE(std::equal(ours, ours + 32, expected));
        // Every row-reading path this CPU runs gives the same point.
        for (SimdLevel level : supportedSimdLevels()) {
            edwards::encode(ours, edwards::scalarMultBase(s.data(), level));
            ASSERT_TRUE(std::equal(ours, ours + 32, expected)) << toString(level);
        }
    }
}

TEST_F(SodiumCrossCheck, DoubleScalarMultiplicationOnRandomPointsAndScalars) {
    for (int i = 0; i < 1000; ++i) {
        uint8_t point[32], a[32], b[32];
        crypto_core_ed25519_random(point);
        crypto_core_ed25519_scalar_random(a);
        crypto_core_ed25519_scalar_random(b);
        if (i % 10 == 0) {
            std::fill(a, a + 32, 0);  // one side alone, too
            a[0] = uint8_t(i / 10);
        }
        uint8_t aP[32], bB[32], expected[32];
        ASSERT_EQ(crypto_scalarmult_ed25519_noclamp(aP, a, point) == 0, a[0] != 0 || i % 10);
        ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(bB, b), 0);
        if (a[0] == 0 && i % 10 == 0) {
            std::copy(bB, bB + 32, expected);
        } else {
            ASSERT_EQ(crypto_core_ed25519_add(expected, aP, bB), 0);
        }
        edwards::Point p;
        ASSERT_TRUE(edwards::decode(p, point));
        uint8_t ours[32];
        edwards::encode(ours, edwards::doubleScalarMultVartime(a, p, b));
        ASSERT_TRUE(std::equal(ours, ours + 32, expected)) << i;
    }
}

// a * b + c as 64 little-endian bytes (c may be negative), schoolbook in bytes: slow, plain.
std::array<uint8_t, 64> mulAddBytes(const uint8_t a[32], const uint8_t b[32], int64_t c) {
    std::array<int64_t, 65> columns{};
    for (int i = 0; i < 32; ++i) {
        for (int j = 0; j < 32; ++j) {
            columns[i + j] += int64_t(a[i]) * b[j];
        }
    }
    columns[0] += c;
    std::array<uint8_t, 64> out;
    int64_t carry = 0;
    for (int i = 0; i < 64; ++i) {
        const int64_t v = columns[i] + carry;
        out[i] = uint8_t(v & 0xff);
        carry = (v - (v & 0xff)) / 256;
    }
    return out;
}

TEST_F(SodiumCrossCheck, ScalarReductionAndMultiplyAdd) {
    std::vector<std::array<uint8_t, 64>> wide;
    for (int i = 0; i < 3000; ++i) {
        wide.push_back(array<64>());
    }
    std::array<uint8_t, 64> extreme;
    extreme.fill(0xff);
    wide.push_back(extreme);
    extreme.fill(0);
    wide.push_back(extreme);
    // Next to multiples of L, where a quotient estimate that is off by one shows: k L - 1,
    // k L and k L + 1 for random k and the largest k.
    const uint8_t order[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                               0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                               0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
    for (int i = 0; i < 300; ++i) {
        Key32 k = array<32>();
        if (i == 0) {
            k.fill(0xff);
        }
        for (int delta : {-1, 0, 1}) {
            wide.push_back(mulAddBytes(k.data(), order, delta));
        }
    }
    for (const auto& in : wide) {
        uint8_t expected[32], ours[32];
        crypto_core_ed25519_scalar_reduce(expected, in.data());
        scalar::reduce(ours, in.data());
        ASSERT_TRUE(std::equal(ours, ours + 32, expected));
    }
    for (int i = 0; i < 3000; ++i) {
        uint8_t a[32], b[32], c[32];
        auto wa = array<64>(), wb = array<64>(), wc = array<64>();
        scalar::reduce(a, wa.data());
        scalar::reduce(b, wb.data());
        scalar::reduce(c, wc.data());
        uint8_t product[32], expected[32], ours[32];
        crypto_core_ed25519_scalar_mul(product, a, b);
        crypto_core_ed25519_scalar_add(expected, product, c);
        scalar::mulAdd(ours, a, b, c);
        ASSERT_TRUE(std::equal(ours, ours + 32, expected));
    }
    // Unreduced operands (a clamped secret scalar is one), up to all ones: a b + c reduced.
    for (int i = 0; i < 1000; ++i) {
        Key32 a = array<32>(), b = array<32>(), c = array<32>();
        if (i == 0) {
            a.fill(0xff);
            b.fill(0xff);
            c.fill(0xff);
        }
        std::array<uint8_t, 64> sum = mulAddBytes(a.data(), b.data(), 0);
        unsigned carry = 0;
        for (int j = 0; j < 64; ++j) {
            carry += sum[j] + (j < 32 ? c[j] : 0);
            sum[j] = uint8_t(carry);
            carry >>= 8;
        }
        uint8_t expected[32], ours[32];
        crypto_core_ed25519_scalar_reduce(expected, sum.data());
        scalar::mulAdd(ours, a.data(), b.data(), c.data());
        ASSERT_TRUE(std::equal(ours, ours + 32, expected)) << i;
    }
}

}  // namespace
}  // namespace ov
