#include "crypto/poly1305.hpp"

#include <gtest/gtest.h>

#include <random>

#include "crypto/test_hex.hpp"

namespace ov {
namespace {

using testing::fromHex;
using testing::fromText;
using testing::toHex;

Poly1305Tag tagOf(const std::vector<uint8_t>& key, const std::vector<uint8_t>& message) {
    Poly1305 mac(key.data());
    mac.update(message.data(), message.size());
    return mac.finish();
}

struct PolyCase {
    const char* name;
    std::vector<uint8_t> key;
    std::vector<uint8_t> message;
    const char* tag;
};

std::vector<uint8_t> keyOf(const char* r, const char* s) {
    std::vector<uint8_t> key = fromHex(r);
    std::vector<uint8_t> pad = fromHex(s);
    key.insert(key.end(), pad.begin(), pad.end());
    return key;
}

const char* kZero16 = "00000000000000000000000000000000";
const char* kR1 = "01000000000000000000000000000000";
const char* kR2 = "02000000000000000000000000000000";

// RFC 8439 2.5.2, and the A.3 vectors that drive the final reduction to its edges.
const PolyCase kCases[] = {
    {"2.5.2", fromHex("85d6be7857556d337f4452fe42d506a80103808afb0db2fd4abff6af4149f51b"),
     fromText("Cryptographic Forum Research Group"), "a8061dc1305136c6c22b8baf0c0127a9"},
    {"A.3 #1", std::vector<uint8_t>(32, 0), std::vector<uint8_t>(64, 0), kZero16},
    {"A.3 #5", keyOf(kR2, kZero16), fromHex("ffffffffffffffffffffffffffffffff"),
     "03000000000000000000000000000000"},
    {"A.3 #6", keyOf(kR2, "ffffffffffffffffffffffffffffffff"),
     fromHex("02000000000000000000000000000000"), "03000000000000000000000000000000"},
    {"A.3 #7", keyOf(kR1, kZero16),
     fromHex("fffffffffffffffffffffffffffffffff0ffffffffffffffffffffffffffffff"
             "11000000000000000000000000000000"),
     "05000000000000000000000000000000"},
    {"A.3 #8", keyOf(kR1, kZero16),
     fromHex("fffffffffffffffffffffffffffffffffbfefefefefefefefefefefefefefefe"
             "01010101010101010101010101010101"),
     kZero16},
    {"A.3 #9", keyOf(kR2, kZero16), fromHex("fdffffffffffffffffffffffffffffff"),
     "faffffffffffffffffffffffffffffff"},
    {"A.3 #10", keyOf("01000000000000000400000000000000", kZero16),
     fromHex("e33594d7505e43b900000000000000003394d7505e4379cd0100000000000000"
             "0000000000000000000000000000000001000000000000000000000000000000"),
     "14000000000000005500000000000000"},
    {"A.3 #11", keyOf("01000000000000000400000000000000", kZero16),
     fromHex("e33594d7505e43b900000000000000003394d7505e4379cd0100000000000000"
             "00000000000000000000000000000000"),
     "13000000000000000000000000000000"},
};

TEST(Poly1305, Rfc8439Vectors) {
    for (const auto& c : kCases) {
        EXPECT_EQ(toHex(tagOf(c.key, c.message)), c.tag) << "RFC 8439 " << c.name;
    }
}

// The vector path must give the scalar tag at every length around its group and threshold
// edges, with any starting accumulator (the AAD and partial updates come first).
TEST(Poly1305, VectorKernelMatchesScalar) {
    if (!Poly1305::supported(Poly1305::Kernel::Avx2)) {
        GTEST_SKIP() << "AVX2 is not available on this CPU";
    }
    std::mt19937 rng(77);
    for (size_t n = 0; n <= 2200; n += (n < 400 ? 1 : 13)) {
        std::vector<uint8_t> key(32), message(n), prefix(rng() % 40);
        for (auto& b : key)
            b = uint8_t(rng());
        for (auto& b : message)
            b = uint8_t(rng());
        for (auto& b : prefix)
            b = uint8_t(rng());
        Poly1305 scalar(key.data(), Poly1305::Kernel::Scalar);
        Poly1305 vector(key.data(), Poly1305::Kernel::Avx2);
        for (Poly1305* mac : {&scalar, &vector}) {
            mac->update(prefix.data(), prefix.size());
            mac->padToBlock();
            mac->update(message.data(), message.size());
        }
        ASSERT_EQ(toHex(vector.finish()), toHex(scalar.finish())) << n;
    }
}

TEST(Poly1305, VectorKernelAtTheLimbLimits) {
    // All-ones blocks and keys with every r bit the clamp allows push every limb to its bound.
    if (!Poly1305::supported(Poly1305::Kernel::Avx2)) {
        GTEST_SKIP() << "AVX2 is not available on this CPU";
    }
    for (uint8_t fill : {0x00, 0xff, 0xfe, 0x80}) {
        std::vector<uint8_t> key(32, 0xff), message(64 * 40, fill);
        for (size_t n : {size_t(128), size_t(1024), message.size()}) {
            Poly1305 scalar(key.data(), Poly1305::Kernel::Scalar);
            Poly1305 vector(key.data(), Poly1305::Kernel::Avx2);
            scalar.update(message.data(), n);
            vector.update(message.data(), n);
            ASSERT_EQ(toHex(vector.finish()), toHex(scalar.finish())) << int(fill) << " " << n;
        }
    }
}

TEST(Poly1305, PiecewiseEqualsOneShot) {
    std::vector<uint8_t> key(32), message(300);
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = uint8_t(i * 13 + 1);
    for (size_t i = 0; i < message.size(); ++i)
        message[i] = uint8_t(i * 7 + 2);
    Poly1305Tag whole = tagOf(key, message);
    for (size_t step : {1, 3, 15, 16, 17, 64}) {
        Poly1305 mac(key.data());
        for (size_t at = 0; at < message.size(); at += step) {
            mac.update(message.data() + at, std::min(step, message.size() - at));
        }
        EXPECT_EQ(mac.finish(), whole) << step;
    }
}

}  // namespace
}  // namespace ov
