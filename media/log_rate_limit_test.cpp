#include "media/log_rate_limit.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace ov {
namespace {

constexpr int64_t kMs = 1'000'000;

TEST(LogRateLimit, LetsThroughTheLinesOfAPeriodThenCountsTheRest) {
    LogRateLimit limit(3, 1000 * kMs);
    std::vector<std::optional<uint64_t>> seen;
    for (int64_t t : {0, 10, 20, 30, 40, 999})  // six lines in the first second
        seen.push_back(limit.admit(t * kMs));
    EXPECT_EQ(seen, (std::vector<std::optional<uint64_t>>{0, 0, 0, std::nullopt, std::nullopt,
                                                          std::nullopt}));
    // The next period's first line names the three dropped.
    EXPECT_EQ(limit.admit(1000 * kMs), std::optional<uint64_t>(3));
    EXPECT_EQ(limit.admit(1001 * kMs), std::optional<uint64_t>(0));
}

TEST(LogRateLimit, AFloodCostsAtMostTheLimitPerPeriod) {
    LogRateLimit limit(5, 1000 * kMs);
    int out = 0;
    uint64_t dropped = 0;
    for (int64_t t = 0; t < 15'000; ++t) {  // 10,000 lines over 15 s
        if (t % 3 == 0)
            continue;
        if (const auto d = limit.admit(t * kMs)) {
            ++out;
            dropped += *d;
        }
    }
    EXPECT_EQ(out, 5 * 15);
    // Every line is shown or counted, but those dropped in the last second: no line follows
    // them to carry the count (about 660).
    EXPECT_LE(dropped + out, 10'000u);
    EXPECT_GE(dropped + out, 10'000u - 700);
}

}  // namespace
}  // namespace ov
