#include "crypto/constant_time.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace ov {
namespace {

TEST(ConstantTimeEqual, LengthZeroIsEqual) {
    EXPECT_TRUE(constantTimeEqual(nullptr, nullptr, 0));
    uint8_t a = 1, b = 2;
    EXPECT_TRUE(constantTimeEqual(&a, &b, 0));
}

TEST(ConstantTimeEqual, AnyDifferingBitAtAnyPositionIsUnequal) {
    std::vector<uint8_t> a(33, 0x5a);
    EXPECT_TRUE(constantTimeEqual(a.data(), a.data(), a.size()));
    for (size_t bit = 0; bit < a.size() * 8; ++bit) {
        std::vector<uint8_t> b = a;
        b[bit / 8] ^= uint8_t(1 << (bit % 8));
        EXPECT_FALSE(constantTimeEqual(a.data(), b.data(), a.size())) << bit;
    }
}

TEST(SecureWipe, ZeroesTheBuffer) {
    std::vector<uint8_t> secret(100, 0xa5);
    secureWipe(secret.data(), secret.size());
    EXPECT_EQ(secret, std::vector<uint8_t>(100, 0));
    secureWipe(nullptr, 0);
}

}  // namespace
}  // namespace ov
