#include "media/test_pattern.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "media/test_pattern_source.hpp"

namespace ov {
namespace {

uint8_t lumaAt(const RawFrame& f, int32_t y, int32_t x) {
    return f.luma()[size_t(y) * f.width + x];
}

TEST(TestPattern, FirstFramesOf1080p) {
    RawFrame f;
    renderTestPattern(f, 1920, 1080, 0);
    ASSERT_EQ(f.data.size(), 1920u * 1080 * 3 / 2);
    EXPECT_EQ(lumaAt(f, 0, 0), 235);  // inside the bar
    EXPECT_EQ(lumaAt(f, 0, 39), 235);
    EXPECT_EQ(lumaAt(f, 0, 40), 40);
    EXPECT_EQ(lumaAt(f, 3, 40), 43);
    EXPECT_EQ(lumaAt(f, 1079, 1919), uint8_t(1079 ^ 1919));
    EXPECT_TRUE(std::all_of(f.data.begin() + 1920 * 1080, f.data.end(),
                            [](uint8_t v) { return v == 128; }));

    renderTestPattern(f, 1920, 1080, 1);
    EXPECT_EQ(lumaAt(f, 0, 11), 8 + 11);
    EXPECT_EQ(lumaAt(f, 0, 12), 235);
    EXPECT_EQ(lumaAt(f, 500, 51), 235);
    EXPECT_EQ(lumaAt(f, 0, 52), 8 + 52);
    EXPECT_EQ(lumaAt(f, 0, 0), 8);
}

TEST(TestPattern, BarIsCutAtTheRightEdge) {
    RawFrame f;
    renderTestPattern(f, 100, 4, 6);  // bar from column 72: 28 columns left
    for (int32_t x = 0; x < 100; ++x) {
        const uint8_t expected = x >= 72 ? 235 : uint8_t(2 ^ (48 + x));
        ASSERT_EQ(lumaAt(f, 2, x), expected) << x;
    }
}

TEST(TestPattern, LargeCountersWrap) {
    RawFrame a, b;
    // 8 n + x only matters modulo 256 and the bar position modulo the width.
    renderTestPattern(a, 64, 2, 3);
    renderTestPattern(b, 64, 2, 3 + 64ull * 32 * 1000003);
    EXPECT_EQ(a.data, b.data);
}

TEST(TestPatternSource, RendersSuccessiveFrames) {
    TestPatternSource source(64, 8);
    EXPECT_EQ(source.width(), 64);
    EXPECT_EQ(source.height(), 8);
    RawFrame got, expected;
    for (uint64_t n = 0; n < 3; ++n) {
        ASSERT_TRUE(source.acquire(0, got));
        renderTestPattern(expected, 64, 8, n);
        EXPECT_EQ(got.data, expected.data) << n;
    }
    EXPECT_EQ(source.framesRendered(), 3u);
}

}  // namespace
}  // namespace ov
