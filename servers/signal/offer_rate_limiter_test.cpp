#include "servers/signal/offer_rate_limiter.hpp"

#include <gtest/gtest.h>

namespace ov {
namespace {

using namespace std::chrono_literals;
using Clock = OfferRateLimiter::Clock;

TEST(OfferRateLimiter, TenAMinutePassTheEleventhIsRefused) {
    OfferRateLimiter limiter;
    const Clock::time_point t0 = Clock::time_point() + 1h;
    for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(limiter.allow("A", t0 + i * 1s)) << i;
    }
    EXPECT_FALSE(limiter.allow("A", t0 + 10s));
    EXPECT_TRUE(limiter.allow("B", t0 + 10s));  // per key
}

TEST(OfferRateLimiter, WindowSlides) {
    OfferRateLimiter limiter;
    const Clock::time_point t0 = Clock::time_point() + 1h;
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(limiter.allow("A", t0 + i * 1s));
    }
    EXPECT_FALSE(limiter.allow("A", t0 + 59s));
    EXPECT_TRUE(limiter.allow("A", t0 + 60s));  // the first offer has left the window
    EXPECT_FALSE(limiter.allow("A", t0 + 60s));
    EXPECT_TRUE(limiter.allow("A", t0 + 61s));
}

TEST(OfferRateLimiter, RefusedOffersDoNotCount) {
    OfferRateLimiter limiter(2, 10s);
    const Clock::time_point t0 = Clock::time_point() + 1h;
    EXPECT_TRUE(limiter.allow("A", t0));
    EXPECT_TRUE(limiter.allow("A", t0 + 1s));
    for (int i = 2; i < 10; ++i) {
        EXPECT_FALSE(limiter.allow("A", t0 + i * 1s));
    }
    EXPECT_TRUE(limiter.allow("A", t0 + 10s));
}

TEST(OfferRateLimiter, QuietKeysAreForgotten) {
    OfferRateLimiter limiter;
    const Clock::time_point t0 = Clock::time_point() + 1h;
    for (int i = 0; i < 100; ++i) {
        limiter.allow(std::to_string(i), t0);
    }
    EXPECT_EQ(limiter.trackedKeys(), 100u);
    limiter.allow("late", t0 + 2min);
    EXPECT_EQ(limiter.trackedKeys(), 1u);
}

}  // namespace
}  // namespace ov
