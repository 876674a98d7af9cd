#include "session/hello_gate.hpp"

#include <gtest/gtest.h>

namespace ov {
namespace {

constexpr int64_t kSecond = 1'000'000'000;
constexpr int64_t kStart = 1000 * kSecond;
using Standing = HelloGate::Standing;

int allowed(HelloGate& gate, uint64_t firstSource, int sources, int each, int64_t now,
            Standing standing = Standing::Stranger) {
    int count = 0;
    for (int s = 0; s < sources; ++s)
        for (int i = 0; i < each; ++i)
            count += gate.allowNewKey(firstSource + uint64_t(s), standing, now) ? 1 : 0;
    return count;
}

TEST(HelloGate, OneSourceGetsItsBurstThenItsRate) {
    HelloGate gate(HelloLimits{}, 1);
    EXPECT_EQ(allowed(gate, 2, 1, 1000, kStart), 64);
    EXPECT_EQ(allowed(gate, 2, 1, 1000, kStart + kSecond), 32);
    EXPECT_EQ(allowed(gate, 3, 1, 10, kStart + kSecond), 10) << "another source has its own";
}

TEST(HelloGate, StrangersShareABudgetThatLeavesKnownSourcesAndTheAdmittedClientTheirOwn) {
    HelloGate gate(HelloLimits{}, 1);
    constexpr uint64_t kKnown = 1, kStrangers = 1000;
    gate.completed(kKnown);
    EXPECT_EQ(allowed(gate, kStrangers, 500, 4, kStart), 150) << "the strangers' burst";
    EXPECT_EQ(allowed(gate, kStrangers + 1000, 500, 4, kStart + kSecond), 150) << "refilled";
    EXPECT_TRUE(gate.allowNewKey(kKnown, Standing::Stranger, kStart + kSecond));
    EXPECT_EQ(allowed(gate, kKnown, 1, 100, kStart + kSecond, Standing::Admitted), 10);
    EXPECT_FALSE(gate.allowNewKey(kStrangers + 5000, Standing::Stranger, kStart + kSecond));
}

TEST(HelloGate, KnownSourcesAreRememberedUpToTheirCap) {
    HelloLimits limits;
    limits.maxKnown = 2;
    HelloGate gate(limits, 1);
    gate.completed(10);
    gate.completed(11);
    gate.completed(10);
    EXPECT_TRUE(gate.isKnown(10));
    gate.completed(12);
    EXPECT_FALSE(gate.isKnown(10)) << "the oldest goes first";
    EXPECT_TRUE(gate.isKnown(11));
    EXPECT_TRUE(gate.isKnown(12));
}

TEST(HelloGate, CachedRepliesGoOutAFewTimesASecondPerSource) {
    HelloGate gate(HelloLimits{}, 1);
    int sent = 0;
    for (int i = 0; i < 100; ++i)
        sent += gate.allowCachedReply(7, kStart) ? 1 : 0;
    EXPECT_EQ(sent, 8);
    sent = 0;
    for (int i = 0; i < 100; ++i)
        sent += gate.allowCachedReply(7, kStart + kSecond) ? 1 : 0;
    EXPECT_EQ(sent, 4);
}

}  // namespace
}  // namespace ov
