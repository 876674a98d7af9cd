#include "crypto/edwards25519.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace ov {
namespace {

using Bytes32 = std::array<uint8_t, 32>;

Bytes32 encoded(const edwards::Point& p) {
    Bytes32 out;
    edwards::encode(out.data(), p);
    return out;
}

// Random bytes with the top byte masked and then given the bits in topSet.
Bytes32 randomScalar(std::mt19937_64& rng, uint8_t topMask, uint8_t topSet = 0) {
    Bytes32 s;
    for (uint8_t& b : s) {
        b = uint8_t(rng());
    }
    s[31] = uint8_t((s[31] & topMask) | topSet);
    return s;
}

// Scalars for the fixed-base multiplication: random ones below 2^253 (so the double
// multiplication can check them), every signed digit at its extremes in radix 16 and 32,
// zero, one, and the largest scalar the comb takes.
std::vector<Bytes32> baseScalars() {
    std::mt19937_64 rng(0x5eed25519);
    std::vector<Bytes32> out;
    for (int i = 0; i < 300; ++i) {
        out.push_back(randomScalar(rng, 0x1f));
    }
    Bytes32 edge;
    for (uint8_t fill : {0x00, 0x88, 0x77, 0x99, 0x08, 0x80, 0xff}) {
        edge.fill(fill);
        edge[31] &= 0x1f;
        out.push_back(edge);
    }
    for (unsigned digit : {15u, 16u, 17u, 31u}) {
        edge.fill(0);
        for (int bit = 0; bit < 253; ++bit) {
            edge[bit / 8] |= uint8_t(((digit >> (bit % 5)) & 1) << (bit % 8));
        }
        out.push_back(edge);
    }
    edge.fill(0);
    edge[0] = 1;
    out.push_back(edge);
    return out;
}

// The comb's row reads on every path this CPU runs against an unrelated algorithm: the
// variable-time double multiplication with its own table of odd multiples of B.
TEST(EdwardsBase, CombAgreesOnEveryPathWithTheDoubleMultiplication) {
    const Bytes32 zero{};
    const edwards::Point anyPoint = edwards::basePoint();
    for (const Bytes32& s : baseScalars()) {
        const Bytes32 expected =
            encoded(edwards::doubleScalarMultVartime(zero.data(), anyPoint, s.data()));
        for (SimdLevel level : supportedSimdLevels()) {
            EXPECT_EQ(encoded(edwards::scalarMultBase(s.data(), level)), expected)
                << toString(level);
        }
    }
}

// Above 2^253 (clamped secret scalars reach 2^254 + ...): every path agrees with the
// portable one, up to the largest scalar below 2^255.
TEST(EdwardsBase, PathsAgreeUpToTheLargestScalar) {
    std::mt19937_64 rng(0xc1a3bed);
    std::vector<Bytes32> scalars;
    for (int i = 0; i < 200; ++i) {
        scalars.push_back(randomScalar(rng, 0x3f, 0x40));  // as clamping leaves it
    }
    Bytes32 largest;
    largest.fill(0xff);
    largest[31] = 0x7f;
    scalars.push_back(largest);
    for (const Bytes32& s : scalars) {
        const Bytes32 portable = encoded(edwards::scalarMultBase(s.data(), SimdLevel::Scalar));
        for (SimdLevel level : supportedSimdLevels()) {
            EXPECT_EQ(encoded(edwards::scalarMultBase(s.data(), level)), portable)
                << toString(level);
        }
    }
}

}  // namespace
}  // namespace ov
