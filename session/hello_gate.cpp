#include "session/hello_gate.hpp"

namespace ov {

HelloGate::HelloGate(HelloLimits limits, uint64_t hashKey)
    : limits_(limits),
      perSource_(limits.perSource, limits.maxSources, hashKey),
      cachedReplies_(limits.cachedReplies, limits.maxSources, hashKey ^ 0x5A5A5A5A5A5A5A5Aull),
      strangers_(limits.strangers, 0),
      knownBudget_(limits.known, 0),
      admitted_(limits.admitted, 0),
      known_(0, KeyedHash(hashKey)) {}

bool HelloGate::allowNewKey(uint64_t source, Standing standing, int64_t now) {
    if (standing == Standing::Admitted)
        return admitted_.take(limits_.admitted, now);
    if (!perSource_.allow(source, now))
        return false;
    if (isKnown(source))
        return knownBudget_.take(limits_.known, now);
    return strangers_.take(limits_.strangers, now);
}

bool HelloGate::allowCachedReply(uint64_t source, int64_t now) {
    return cachedReplies_.allow(source, now);
}

void HelloGate::completed(uint64_t source) {
    if (!known_.insert(source).second)
        return;
    knownOrder_.push_back(source);
    if (knownOrder_.size() > limits_.maxKnown) {
        known_.erase(knownOrder_.front());
        knownOrder_.pop_front();
    }
}

void HelloGate::sweep(int64_t now) {
    perSource_.sweep(now);
    cachedReplies_.sweep(now);
}

}  // namespace ov
