#pragma once
// A token bucket: `burst` requests at once, then `perSecond` on average. Time comes in as
// steady-clock nanoseconds; a clock that steps back refills nothing.

#include <cstdint>

namespace ov {

struct BucketRate {
    double perSecond = 1;
    double burst = 1;
};

class TokenBucket {
  public:
    // Full at `now`.
    TokenBucket(const BucketRate& rate, int64_t now) : tokens_(rate.burst), last_(now) {}

    // Refills for the time since the last call, then takes `cost` tokens if there are that
    // many (a cost above the burst is never granted).
    bool take(const BucketRate& rate, int64_t now, double cost = 1);
    // True when the bucket would be full at now: forgetting it changes nothing.
    bool isFull(const BucketRate& rate, int64_t now) const;

  private:
    double level(const BucketRate& rate, int64_t now) const;

    double tokens_;
    int64_t last_;
};

}  // namespace ov
