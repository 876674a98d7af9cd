#include "net/source_limiter.hpp"

namespace ov {

SourceLimiter::SourceLimiter(BucketRate rate, size_t maxSources, uint64_t hashKey)
    : rate_(rate), maxSources_(maxSources), buckets_(0, KeyedHash(hashKey)), overflow_(rate, 0) {}

bool SourceLimiter::allow(uint64_t source, int64_t now, double cost) {
    auto it = buckets_.find(source);
    if (it == buckets_.end()) {
        if (buckets_.size() >= maxSources_) {
            return overflow_.take(rate_, now, cost);
        }
        it = buckets_.emplace(source, TokenBucket(rate_, now)).first;
    }
    return it->second.take(rate_, now, cost);
}

void SourceLimiter::sweep(int64_t now) {
    std::erase_if(buckets_, [&](const auto& entry) { return entry.second.isFull(rate_, now); });
}

}  // namespace ov
