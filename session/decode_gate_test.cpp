#include "session/decode_gate.hpp"

#include <gtest/gtest.h>

namespace ov {
namespace {

constexpr uint64_t kMs = 1'000'000;
constexpr uint64_t kT0 = 1'000'000 * kMs;

TEST(DecodeGate, WaitsForAKeyframeFirst) {
    DecodeGate g;
    EXPECT_FALSE(g.admit(3, false));
    EXPECT_TRUE(g.admit(4, true));
    EXPECT_TRUE(g.admit(5, false));
}

TEST(DecodeGate, GapHoldsDeltasUntilTheNextKeyframe) {
    DecodeGate g;
    EXPECT_TRUE(g.admit(10, true));
    EXPECT_TRUE(g.admit(11, false));
    EXPECT_FALSE(g.admit(13, false));  // 12 never came
    EXPECT_TRUE(g.needsKeyframe());
    EXPECT_FALSE(g.admit(14, false));
    EXPECT_TRUE(g.admit(20, true));
    EXPECT_TRUE(g.admit(21, false));
}

TEST(DecodeGate, RequiredKeyframeDropsTheNextDelta) {
    DecodeGate g;
    EXPECT_TRUE(g.admit(0, true));
    g.requireKeyframe();
    EXPECT_FALSE(g.admit(1, false));
    EXPECT_TRUE(g.admit(2, true));
}

TEST(DecodeGate, KeyframeRestartsTheChainAtAnyId) {
    DecodeGate g;
    EXPECT_TRUE(g.admit(5000, true));
    g.requireKeyframe();  // a new connection: the host counts from 0 again
    EXPECT_TRUE(g.admit(0, true));
    EXPECT_TRUE(g.admit(1, false));
}

TEST(DecodeGate, FrameIdWrapsAround) {
    DecodeGate g;
    EXPECT_TRUE(g.admit(0xFFFFFFFF, true));
    EXPECT_TRUE(g.admit(0, false));
}

TEST(KeyframeRequestLimiter, HundredFiftyMillisecondsWithAShortRtt) {
    KeyframeRequestLimiter l;
    EXPECT_TRUE(l.allow(kT0, 20 * kMs));
    EXPECT_FALSE(l.allow(kT0 + 100 * kMs, 20 * kMs));
    EXPECT_FALSE(l.allow(kT0 + 150 * kMs, 20 * kMs));
    EXPECT_TRUE(l.allow(kT0 + 151 * kMs, 20 * kMs));
}

TEST(KeyframeRequestLimiter, TwiceTheRttWhenThatIsLonger) {
    KeyframeRequestLimiter l;
    EXPECT_TRUE(l.allow(kT0, 100 * kMs));
    EXPECT_FALSE(l.allow(kT0 + 200 * kMs, 100 * kMs));
    EXPECT_TRUE(l.allow(kT0 + 201 * kMs, 100 * kMs));
}

TEST(KeyframeRequestLimiter, RefusedRequestDoesNotMoveTheLimit) {
    KeyframeRequestLimiter l;
    EXPECT_TRUE(l.allow(kT0, 0));
    EXPECT_FALSE(l.allow(kT0 + 100 * kMs, 0));
    EXPECT_TRUE(l.allow(kT0 + 160 * kMs, 0));
}

}  // namespace
}  // namespace ov
