#include "session/rtt_estimator.hpp"

#include <gtest/gtest.h>

namespace ov {
namespace {

constexpr uint64_t kMs = 1'000'000;
constexpr uint64_t kBase = 1'000'000 * kMs;  // a steady-clock time far from zero

// A pong for a ping sent at kBase + sentMs, rtt later, with the host clock `offset` ahead.
std::optional<uint64_t> pong(RttEstimator& e, uint64_t sent, uint64_t rtt, int64_t offset) {
    return e.onPong(sent + rtt, sent, static_cast<uint64_t>(sent + rtt / 2 + offset));
}

TEST(RttEstimator, StartsAtTwentyMillisecondsAndSmoothsByEighths) {
    RttEstimator e;
    EXPECT_EQ(e.smoothed(), 20 * kMs);
    EXPECT_EQ(e.minimum(), kMinRttUnset);
    EXPECT_EQ(pong(e, kBase, 4 * kMs, 0), 4 * kMs);
    EXPECT_EQ(e.smoothed(), (4 * kMs + 7 * 20 * kMs) / 8);  // 18 ms
    pong(e, kBase + 100 * kMs, 10 * kMs, 0);
    EXPECT_EQ(e.smoothed(), (10 * kMs + 7 * 18 * kMs) / 8);
}

TEST(RttEstimator, FirstPongSetsMinimumAndOffset) {
    RttEstimator e;
    pong(e, kBase, 10 * kMs, 5 * static_cast<int64_t>(kMs));
    EXPECT_EQ(e.minimum(), 10 * kMs);
    EXPECT_EQ(e.clockOffset(), 5 * static_cast<int64_t>(kMs));
}

TEST(RttEstimator, PongWithinAFifthOfTheMinimumUpdatesTheOffset) {
    RttEstimator e;
    pong(e, kBase, 10 * kMs, 0);
    // 12 ms <= 10 + 2: taken; the minimum stays at 10 ms.
    e.onPong(kBase + 112 * kMs, kBase + 100 * kMs, kBase + 100 * kMs + 6 * kMs + 3 * kMs);
    EXPECT_EQ(e.minimum(), 10 * kMs);
    EXPECT_EQ(e.clockOffset(), 3 * static_cast<int64_t>(kMs));
}

TEST(RttEstimator, SlowerPongRaisesTheMinimumAndKeepsTheOffset) {
    RttEstimator e;
    pong(e, kBase, 10 * kMs, 0);
    pong(e, kBase + 100 * kMs, 13 * kMs, 7 * static_cast<int64_t>(kMs));
    EXPECT_EQ(e.minimum(), 10 * kMs + 20'000);  // 10.02 ms
    EXPECT_EQ(e.clockOffset(), 0);
}

TEST(RttEstimator, NegativeOffsetWhenTheHostClockIsBehind) {
    RttEstimator e;
    const int64_t behind = -static_cast<int64_t>(400 * kMs);
    pong(e, kBase, 2 * kMs, behind);
    EXPECT_EQ(e.clockOffset(), behind);
}

TEST(RttEstimator, ResetForgetsOnlyTheMinimum) {
    RttEstimator e;
    pong(e, kBase, 10 * kMs, 1000);
    const uint64_t smoothed = e.smoothed();
    e.resetMinimum();
    EXPECT_EQ(e.minimum(), kMinRttUnset);
    EXPECT_EQ(e.smoothed(), smoothed);
    EXPECT_EQ(e.clockOffset(), 1000);
    // The next pong is taken whatever it measures.
    pong(e, kBase + 100 * kMs, 50 * kMs, 2000);
    EXPECT_EQ(e.minimum(), 50 * kMs);
    EXPECT_EQ(e.clockOffset(), 2000);
}

TEST(RttEstimator, EchoFromTheFutureIsDropped) {
    RttEstimator e;
    EXPECT_EQ(e.onPong(kBase, kBase + 1, kBase), std::nullopt);
    EXPECT_EQ(e.smoothed(), kInitialSmoothedRtt);
    EXPECT_EQ(e.minimum(), kMinRttUnset);
}

}  // namespace
}  // namespace ov
