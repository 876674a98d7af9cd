#pragma once
// The incremental-hashing property shared by the hash tests.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <span>

namespace ov::testing {

using HashParts = std::span<const std::span<const uint8_t>>;

// Hashing message in three parts, cut at every a (a step of stepA) and every b >= a (a step
// of stepB), gives whole: the block buffering is right at every offset.
template <class Digest, class HashOfParts>
void expectEverySplitHashesToWhole(const Digest& whole, std::span<const uint8_t> message,
                                   size_t stepA, size_t stepB, HashOfParts hashOfParts) {
    for (size_t a = 0; a <= message.size(); a += stepA) {
        for (size_t b = a; b <= message.size(); b += stepB) {
            const std::span<const uint8_t> parts[] = {message.first(a), message.subspan(a, b - a),
                                                      message.subspan(b)};
            EXPECT_EQ(hashOfParts(HashParts(parts)), whole) << a << " " << b;
        }
    }
}

}  // namespace ov::testing
