#pragma once
// Per-source request rates with a bounded table: one token bucket per source key, usually an
// IPv4 address (ports are free for a sender to vary, addresses less so). When the table is
// full, sources not in it share one bucket, so a flood of spoofed addresses cannot grow memory
// and gets one source's rate in all. One thread (the loop that owns it).

#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "net/keyed_hash.hpp"
#include "net/token_bucket.hpp"

namespace ov {

class SourceLimiter {
  public:
    SourceLimiter(BucketRate rate, size_t maxSources, uint64_t hashKey);

    // Takes `cost` (one request by default) from the address's bucket; false when it holds
    // less.
    bool allow(uint64_t source, int64_t now, double cost = 1);
    // Forgets addresses whose buckets have refilled: they would be full if seen again.
    void sweep(int64_t now);

    size_t size() const { return buckets_.size(); }

  private:
    BucketRate rate_;
    size_t maxSources_;
    std::unordered_map<uint64_t, TokenBucket, KeyedHash> buckets_;
    TokenBucket overflow_;  // shared by the addresses that found the table full
};

}  // namespace ov
