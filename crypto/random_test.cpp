#include "crypto/random.hpp"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace ov {
namespace {

TEST(Random, Random64TakesTheFirstByteAsMostSignificant) {
    EXPECT_EQ(random64FromBytes({1, 2, 3, 4, 5, 6, 7, 8}), 72623859790382856u);
    EXPECT_EQ(random64FromBytes({0xff, 0, 0, 0, 0, 0, 0, 0}), 0xff00000000000000u);
}

TEST(Random, FillsEveryByteOfLargeAndOddSizes) {
    // A byte that stays zero across three fills of a large buffer is a missed byte, not chance.
    for (size_t size : {1, 7, 64, 4096, 1 << 20}) {
        std::vector<uint8_t> seen(size, 0);
        for (int round = 0; round < 3; ++round) {
            std::vector<uint8_t> buffer(size, 0);
            randomBytes(buffer.data(), buffer.size());
            for (size_t i = 0; i < size; ++i) {
                seen[i] |= buffer[i];
            }
        }
        size_t zeros = std::count(seen.begin(), seen.end(), 0);
        EXPECT_LE(zeros, size / 1000 + 1) << size;
    }
    randomBytes(nullptr, 0);
}

TEST(Random, Random64Varies) {
    std::set<uint64_t> values;
    for (int i = 0; i < 100; ++i) {
        values.insert(random64());
    }
    EXPECT_EQ(values.size(), 100u);
}

}  // namespace
}  // namespace ov
