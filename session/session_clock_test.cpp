#include "session/session_clock.hpp"
#include "base/steady_clock.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "tests/support/stepped_clock.hpp"

namespace ov {
namespace {

TEST(SessionClock, AnInjectedClockIsReadAsItIs) {
    test::SteppedClock stepped;
    const SessionClock clock({stepped.function()});
    EXPECT_EQ(clock.now(), test::SteppedClock::kStartNs);
    stepped.advance(-2 * test::SteppedClock::kStartNs);  // signed: times before zero are fine
    EXPECT_EQ(clock.now(), -test::SteppedClock::kStartNs);
}

TEST(SessionClock, WithoutOneItReadsTheSteadyClock) {
    const SessionClock clock({});
    const int64_t before = steadyNowNs();
    const int64_t t = clock.now();
    EXPECT_LE(before, t);
    EXPECT_LE(t, steadyNowNs());
}

TEST(SessionClock, SecondsFollowTheSessionsSecond) {
    struct Case {
        int64_t secondNs;
        double count;
        int64_t ns;
    };
    const Case cases[] = {
        {1'000'000'000, 5, 5'000'000'000},  // real seconds by default
        {1'000'000'000, 0.3, 300'000'000}, {10'000'000, 30, 300'000'000},  // a test's short second
        {10'000'000, 0.25, 2'500'000},     {1'000'000, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SessionClock({{}, c.secondNs}).seconds(c.count), c.ns) << c.count;
    EXPECT_EQ(SessionClock({}).seconds(2), 2'000'000'000);
}

}  // namespace
}  // namespace ov
