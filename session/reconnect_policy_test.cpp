#include "session/reconnect_policy.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace ov {
namespace {

constexpr uint64_t kSecond = 1'000'000'000;
constexpr uint64_t kT0 = 1000 * kSecond;

using Verdict = ReconnectPolicy::Verdict;

TEST(RetryDelay, DoublesToFourThenStaysAtFive) {
    const uint32_t expected[] = {1, 2, 4, 5, 5, 5};
    for (uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(retryDelaySeconds(i), expected[i]) << i;
    EXPECT_EQ(retryDelaySeconds(UINT32_MAX), 5u);
}

TEST(ReconnectPolicy, FailuresBeforeAnyLossAreFinal) {
    ReconnectPolicy p;
    EXPECT_EQ(p.failed(kT0).verdict, Verdict::Final);
}

TEST(ReconnectPolicy, BackOffRunsUntilTheWindowCloses) {
    ReconnectPolicy p;
    p.connectionLost(kT0, 60 * kSecond);
    // Every retry fails again at once: the attempts go out after 1, 2, 4, 5, 5 ... seconds.
    std::vector<uint32_t> delays;
    uint64_t now = kT0;
    for (;;) {
        const auto d = p.failed(now);
        if (d.verdict == Verdict::Final)
            break;
        ASSERT_EQ(d.verdict, Verdict::Retry);
        delays.push_back(d.delaySeconds);
        now += d.delaySeconds * kSecond;
        p.attemptStarted();
    }
    // The last retry waits from 57 s to 62 s; its failure is outside the window and final.
    const std::vector<uint32_t> expected = {1, 2, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5};
    EXPECT_EQ(delays, expected);
    EXPECT_GE(now, kT0 + 60 * kSecond);
}

TEST(ReconnectPolicy, SecondFailureWhileARetryWaitsChangesNothing) {
    ReconnectPolicy p;
    p.connectionLost(kT0, 60 * kSecond);
    EXPECT_EQ(p.failed(kT0).verdict, Verdict::Retry);
    EXPECT_EQ(p.failed(kT0 + 1).verdict, Verdict::AlreadyPending);
    EXPECT_EQ(p.retryCount(), 1u);
}

TEST(ReconnectPolicy, ReconnectingKeepsTheCountUntilTheNextLoss) {
    ReconnectPolicy p;
    p.connectionLost(kT0, 60 * kSecond);
    p.failed(kT0);
    p.attemptStarted();
    p.failed(kT0 + kSecond);
    p.attemptStarted();
    p.stopReconnecting();
    EXPECT_EQ(p.failed(kT0 + 5 * kSecond).verdict, Verdict::Final);
    EXPECT_EQ(p.retryCount(), 2u);
    p.connectionLost(kT0 + 10 * kSecond, 60 * kSecond);
    EXPECT_EQ(p.failed(kT0 + 10 * kSecond).delaySeconds, 1u);
}

}  // namespace
}  // namespace ov
