#include "servers/common/log_budget.hpp"

#include <gtest/gtest.h>

namespace ov {
namespace {

using namespace std::chrono_literals;

TEST(LogBudget, EachSourceGetsItsLinesPerWindowAndLearnsWhatWasHeldBack) {
    LogBudget budget(3, 60s);
    const auto t0 = LogBudget::Clock::time_point() + 1h;
    int written = 0;
    for (int i = 0; i < 1000; ++i) {
        written += budget.admit("10.0.0.1", "offer", t0 + std::chrono::milliseconds(i)).has_value();
    }
    EXPECT_EQ(written, 3);
    EXPECT_EQ(budget.suppressed(), 997u);
    // Another source is not held back by the first one's flood.
    EXPECT_EQ(budget.admit("10.0.0.2", "offer", t0 + 1s), "offer");
    // A new window: the first line says how many were not written.
    EXPECT_EQ(budget.admit("10.0.0.1", "offer", t0 + 61s),
              "offer (997 earlier lines from 10.0.0.1 not logged)");
    EXPECT_EQ(budget.admit("10.0.0.1", "offer", t0 + 62s), "offer");
}

}  // namespace
}  // namespace ov
