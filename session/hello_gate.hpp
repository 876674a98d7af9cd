#pragma once
// Which handshake hellos the host answers. A hello with a new key costs an X25519, base-point
// multiplications and a signature, and its sender is not yet known to receive anything: new
// keys are taken at a per-source rate and from a total budget of handshake work, with a
// separate share for sources that completed a handshake before and for the admitted client,
// so a flood from strangers neither eats the loop nor locks those out. The cached reply to a
// repeated hello is re-sent at a few per second per source. One thread (the host loop).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_set>

#include "net/keyed_hash.hpp"
#include "net/source_limiter.hpp"
#include "net/token_bucket.hpp"

namespace ov {

struct HelloLimits {
    // One handshake costs the loop about 150-300 us: 800 a second stay under a quarter of a
    // core, shared by strangers (600) and sources that completed a handshake before (200).
    BucketRate perSource{32, 64};  // new keys per source (address, or relay token)
    BucketRate strangers{600, 150};
    BucketRate known{200, 50};
    BucketRate admitted{5, 10};      // new keys on the admitted client's own path
    BucketRate cachedReplies{4, 8};  // per source
    size_t maxSources = 4096;
    size_t maxKnown = 1024;  // completed sources remembered, the oldest forgotten first
};

class HelloGate {
  public:
    enum class Standing { Stranger, Admitted };

    HelloGate(HelloLimits limits, uint64_t hashKey);

    // Whether a hello with a new key from `source` gets a handshake now; takes from its
    // buckets when it does.
    bool allowNewKey(uint64_t source, Standing standing, int64_t now);
    // Whether the cached reply to a repeated hello goes out again now.
    bool allowCachedReply(uint64_t source, int64_t now);
    // A handshake from `source` completed (a sealed packet opened with its keys).
    void completed(uint64_t source);
    bool isKnown(uint64_t source) const { return known_.count(source) != 0; }
    // Forgets sources whose buckets have refilled.
    void sweep(int64_t now);

  private:
    HelloLimits limits_;
    SourceLimiter perSource_;
    SourceLimiter cachedReplies_;
    TokenBucket strangers_;
    TokenBucket knownBudget_;
    TokenBucket admitted_;
    std::unordered_set<uint64_t, KeyedHash> known_;
    std::deque<uint64_t> knownOrder_;
};

}  // namespace ov
