#include "app/paced_test_pattern.hpp"

#include <gtest/gtest.h>

#include "media/test_pattern.hpp"

namespace {

TEST(PacedTestPattern, EachAcquisitionIsTheNextFrameOfThePattern) {
    PacedTestPattern source(64, 32);
    EXPECT_EQ(source.width(), 64);
    EXPECT_EQ(source.height(), 32);
    ov::RawFrame frame, expected;
    for (uint64_t n = 0; n < 3; ++n) {
        ASSERT_TRUE(source.acquire(ov::kAcquireTimeoutMs, frame));
        ov::renderTestPattern(expected, 64, 32, n);
        EXPECT_EQ(frame.data, expected.data) << n;
    }
    EXPECT_EQ(source.framesRendered(), 3u);
    PacedTestPattern full;
    EXPECT_EQ(full.width(), 1920);
    EXPECT_EQ(full.height(), 1080);
}

}  // namespace
