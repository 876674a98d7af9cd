#include "crypto/field25519.hpp"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

namespace ov::field {
namespace {

std::array<uint8_t, 32> bytesOf(const Fe& f) {
    std::array<uint8_t, 32> out;
    toBytes(out.data(), f);
    return out;
}

// The variable-time inversion against Fermat's on values at the edges of the field and of the
// limb bounds (0, 1, p - 1, p and p + 1 in loose form, limbs at their largest) and on random
// values; and z times its inverse is 1.
TEST(FieldInversion, VariableTimeAgreesWithFermat) {
    constexpr uint64_t kTop = (uint64_t(1) << 51) - 1;
    constexpr uint64_t kLoose = (uint64_t(1) << 54) - 1;
    std::vector<Fe> values = {
        zero(),
        one(),
        {{2, 0, 0, 0, 0}},
        {{kTop - 19, kTop, kTop, kTop, kTop}},  // p - 1
        {{kTop - 18, kTop, kTop, kTop, kTop}},  // p, which is 0
        {{kTop - 17, kTop, kTop, kTop, kTop}},  // p + 1, which is 1
        {{kTop, kTop, kTop, kTop, kTop}},       // 2^255 - 1 = p + 18
        {{kLoose, kLoose, kLoose, kLoose, kLoose}},
        {{0, 0, 0, 0, uint64_t(1) << 50}},  // 2^254
        {{19, 0, 0, 0, 0}},
    };
    std::mt19937_64 rng(0x1a7e);
    for (int i = 0; i < 2000; ++i) {
        Fe f;
        for (uint64_t& limb : f.v) {
            limb = rng() & (i % 2 ? kLoose : kTop);
        }
        values.push_back(f);
    }
    for (const Fe& z : values) {
        const Fe inverse = invertVartime(z);
        EXPECT_EQ(bytesOf(inverse), bytesOf(invert(z)));
        if (!isZero(z)) {
            EXPECT_EQ(bytesOf(mul(z, inverse)), bytesOf(one()));
        }
    }
}

}  // namespace
}  // namespace ov::field
