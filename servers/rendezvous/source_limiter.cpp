#include "servers/rendezvous/source_limiter.hpp"

namespace ov {

SourceLimiter::SourceLimiter(BucketRate rate, size_t maxSources, uint64_t hashKey)
    : rate_(rate), maxSources_(maxSources), buckets_(0, KeyedHash(hashKey)), overflow_(rate, 0) {}

bool SourceLimiter::allow(uint32_t address, int64_t now) {
    auto it = buckets_.find(address);
    if (it == buckets_.end()) {
        if (buckets_.size() >= maxSources_) {
            return overflow_.take(rate_, now);
        }
        it = buckets_.emplace(address, TokenBucket(rate_, now)).first;
    }
    return it->second.take(rate_, now);
}

void SourceLimiter::sweep(int64_t now) {
    std::erase_if(buckets_, [&](const auto& entry) { return entry.second.isFull(rate_, now); });
}

}  // namespace ov
