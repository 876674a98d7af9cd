#include "net/source_limiter.hpp"

#include <gtest/gtest.h>

#include "net/token_bucket.hpp"

namespace ov {
namespace {

constexpr int64_t kSecond = 1'000'000'000;
constexpr int64_t kStart = 1000 * kSecond;

TEST(TokenBucket, BurstThenSteadyRate) {
    const BucketRate rate{2, 3};
    TokenBucket b(rate, kStart);
    EXPECT_TRUE(b.take(rate, kStart));
    EXPECT_TRUE(b.take(rate, kStart));
    EXPECT_TRUE(b.take(rate, kStart));
    EXPECT_FALSE(b.take(rate, kStart));
    EXPECT_FALSE(b.take(rate, kStart + kSecond / 4)) << "half a token";
    EXPECT_TRUE(b.take(rate, kStart + kSecond / 2));
    EXPECT_FALSE(b.isFull(rate, kStart + kSecond));
    EXPECT_TRUE(b.isFull(rate, kStart + 100 * kSecond));
    EXPECT_TRUE(b.take(rate, kStart + 100 * kSecond));
    EXPECT_TRUE(b.take(rate, kStart + 100 * kSecond));
    EXPECT_TRUE(b.take(rate, kStart + 100 * kSecond));
    EXPECT_FALSE(b.take(rate, kStart + 100 * kSecond)) << "never more than the burst";
}

TEST(TokenBucket, ClockSteppingBackRefillsNothing) {
    const BucketRate rate{1, 1};
    TokenBucket b(rate, kStart);
    EXPECT_TRUE(b.take(rate, kStart));
    EXPECT_FALSE(b.take(rate, kStart - 10 * kSecond));
    EXPECT_FALSE(b.take(rate, kStart + kSecond / 2));
    EXPECT_TRUE(b.take(rate, kStart + kSecond));
}

TEST(SourceLimiter, EachAddressHasItsOwnBucket) {
    SourceLimiter limiter({1, 2}, 100, 7);
    EXPECT_TRUE(limiter.allow(1, kStart));
    EXPECT_TRUE(limiter.allow(1, kStart));
    EXPECT_FALSE(limiter.allow(1, kStart));
    EXPECT_TRUE(limiter.allow(2, kStart));
    EXPECT_EQ(limiter.size(), 2u);
}

TEST(SourceLimiter, SweepForgetsOnlyRefilledBuckets) {
    SourceLimiter limiter({1, 2}, 100, 7);
    limiter.allow(1, kStart);
    limiter.allow(2, kStart + kSecond);
    limiter.allow(2, kStart + kSecond);
    limiter.sweep(kStart + 2 * kSecond);
    EXPECT_EQ(limiter.size(), 1u) << "address 2 is still one token short";
    limiter.sweep(kStart + 3 * kSecond);
    EXPECT_EQ(limiter.size(), 0u);
}

TEST(SourceLimiter, FullTableSharesOneBucketAmongNewcomers) {
    SourceLimiter limiter({1, 3}, 2, 7);
    EXPECT_TRUE(limiter.allow(1, kStart));
    EXPECT_TRUE(limiter.allow(2, kStart));
    EXPECT_TRUE(limiter.allow(3, kStart));
    EXPECT_TRUE(limiter.allow(4, kStart));
    EXPECT_TRUE(limiter.allow(5, kStart));
    EXPECT_FALSE(limiter.allow(6, kStart)) << "3, 4 and 5 emptied the shared bucket";
    EXPECT_TRUE(limiter.allow(1, kStart)) << "tracked addresses keep their own";
    EXPECT_EQ(limiter.size(), 2u);
}

}  // namespace
}  // namespace ov
