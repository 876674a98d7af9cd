#include "session/punch_budget.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace ov {
namespace {

constexpr int64_t kSecond = 1'000'000'000;
constexpr int64_t kStart = 1000 * kSecond;

std::vector<Endpoint> endpoints(size_t count, uint32_t firstAddress = 0x7F000002) {
    std::vector<Endpoint> out;
    for (size_t i = 0; i < count; ++i)
        out.push_back(Endpoint{firstAddress + uint32_t(i), 9000});
    return out;
}

TEST(PunchBudget, AMessageBuysAtMostTwiceItsSizeToAtMostEightTargets) {
    struct Case {
        size_t candidates;
        size_t triggerBytes;
        size_t targets;
        int passes;
        int firstPasses;
    };
    // An Introduce is 20 bytes and 6 per listed endpoint; probes are 21 bytes; two bytes of
    // probes per byte received.
    const Case cases[] = {
        {1, 20, 1, 1, 1},        // only the client's own endpoint
        {2, 26, 2, 1, 1},        // one listed candidate
        {9, 68, 6, 1, 1},        // a full list of 8 from the server: one round for six
        {256, 1550, 8, 18, 21},  // 255 listed: eight targets, 18 x 168 + 3 x 21 <= 3100
        {33, 1000, 8, 11, 18},   // an offer text with 32 candidates
        {1, 100000, 1, 75, 75},  // never more than the passes asked for
        {8, 10, 0, 0, 0},        // not even one probe: nothing
    };
    for (const Case& c : cases) {
        PunchBudget budget(PunchLimits{}, 1);
        const auto plan = budget.begin(endpoints(c.candidates), c.triggerBytes, 75);
        if (c.passes == 0) {
            EXPECT_FALSE(plan) << c.triggerBytes;
            EXPECT_EQ(budget.runs(), 0u);
            continue;
        }
        ASSERT_TRUE(plan) << c.triggerBytes;
        EXPECT_EQ(plan->targets.size(), c.targets) << c.triggerBytes;
        EXPECT_EQ(plan->passes, c.passes) << c.triggerBytes;
        EXPECT_EQ(plan->firstPasses, c.firstPasses) << c.triggerBytes;
        size_t probes = 0;
        for (int pass = 0; pass < plan->firstPasses; ++pass)
            probes += plan->targetsOf(pass);
        EXPECT_EQ(plan->targetsOf(plan->firstPasses), 0u);
        EXPECT_LE(probes * kProbeDatagramSize, 2 * c.triggerBytes) << c.triggerBytes;
    }
}

TEST(PunchBudget, RepeatedCandidatesCountOnceAndNoneMeansNoRun) {
    PunchBudget budget(PunchLimits{}, 1);
    const Endpoint a{0x7F000002, 1}, b{0x7F000003, 1};
    const auto plan = budget.begin({a, a, b, a, b}, 100, 75);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->targets, (std::vector<Endpoint>{a, b}));
    EXPECT_FALSE(budget.begin({}, 1000, 75));
}

TEST(PunchBudget, RunsAtOnceAreCappedUntilOneFinishes) {
    PunchLimits limits;
    limits.maxRuns = 3;
    PunchBudget budget(limits, 1);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(budget.begin(endpoints(1), 100, 75));
    EXPECT_FALSE(budget.begin(endpoints(1), 100, 75));
    budget.finish();
    EXPECT_TRUE(budget.begin(endpoints(1), 100, 75));
}

TEST(PunchBudget, ProbesPerTargetAddressAndInTotalFollowTheClock) {
    PunchLimits limits;
    limits.perTarget = BucketRate{10, 10};
    limits.total = BucketRate{25, 25};
    PunchBudget budget(limits, 1);
    const Endpoint one{0x7F000002, 1}, samePlace{0x7F000002, 2};
    int sent = 0;
    for (int i = 0; i < 20; ++i)
        sent += budget.allowProbe(i % 2 ? one : samePlace, kStart) ? 1 : 0;
    EXPECT_EQ(sent, 10) << "ports of one address share its rate";
    sent = 0;
    for (uint32_t i = 0; i < 40; ++i)
        sent += budget.allowProbe(Endpoint{0x7F000010 + i, 1}, kStart) ? 1 : 0;
    EXPECT_EQ(sent, 15) << "the rest of the total";
    EXPECT_FALSE(budget.allowProbe(Endpoint{0x7F000100, 1}, kStart));
    EXPECT_TRUE(budget.allowProbe(Endpoint{0x7F000100, 1}, kStart + kSecond)) << "refilled";
}

}  // namespace
}  // namespace ov
