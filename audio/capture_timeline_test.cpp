#include "audio/capture_timeline.hpp"

#include <gtest/gtest.h>

namespace ov {
namespace {

constexpr int64_t kMs = 1'000'000;

TEST(CaptureTimeline, SamplesBetweenBlocksCountFromTheBlockBefore) {
    CaptureTimeline t;
    EXPECT_EQ(t.timeOf(0), 0);
    t.add(0, 1000 * kMs);
    t.add(480, 1010 * kMs + 300);  // the device's clock runs a little apart from the steady one
    t.add(960, 1020 * kMs);
    const std::pair<int64_t, int64_t> cases[] = {
        {0, 1000 * kMs},
        {240, 1005 * kMs},
        {480, 1010 * kMs + 300},
        {1024, 1020 * kMs + 64 * kMs / 48},     // AAC's second frame: 64 samples into block 3
        {-1024, 1000 * kMs - 1024 * kMs / 48},  // encoder priming, before the first block
    };
    for (const auto& [index, time] : cases)
        EXPECT_EQ(t.timeOf(index), time) << index;
}

TEST(CaptureTimeline, KeepsABoundedHistory) {
    CaptureTimeline t;
    for (int64_t i = 0; i < 10'000; ++i)
        t.add(i * 480, i * 10 * kMs);
    EXPECT_EQ(t.timeOf(9'999 * 480), 9'999 * 10 * kMs);
    // Long forgotten blocks are counted back from the oldest kept one, still on the 48 kHz grid.
    EXPECT_EQ(t.timeOf(0), 0);
}

}  // namespace
}  // namespace ov
