#include "net/token_bucket.hpp"

#include <algorithm>

namespace ov {

namespace {
constexpr double kNanosPerSecond = 1e9;
}

double TokenBucket::level(const BucketRate& rate, int64_t now) const {
    const double elapsed = now > last_ ? double(now - last_) / kNanosPerSecond : 0.0;
    return std::min(rate.burst, tokens_ + elapsed * rate.perSecond);
}

bool TokenBucket::take(const BucketRate& rate, int64_t now, double cost) {
    tokens_ = level(rate, now);
    last_ = std::max(last_, now);
    if (tokens_ < cost) {
        return false;
    }
    tokens_ -= cost;
    return true;
}

bool TokenBucket::isFull(const BucketRate& rate, int64_t now) const {
    return level(rate, now) >= rate.burst;
}

}  // namespace ov
