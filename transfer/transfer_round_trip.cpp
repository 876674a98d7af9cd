/*
 * Averages delay samples with a weight of one eighth and, for data samples alone, compares the
 * last sampled round's lowest with the transfer's lowest.
 */
#include "transfer/transfer_round_trip.hpp"

#include <algorithm>

namespace ov {

void TransferRoundTrip::sample(int64_t delayNs, bool fromData) {
    if (delayNs < 0) {
        return;
    }
    smoothedNs_ = sampled_ ? (delayNs + 7 * smoothedNs_) / 8 : delayNs;
    sampled_ = true;
    if (fromData) {
        lowestNs_ = std::min(lowestNs_, delayNs);
        roundLowestNs_ = std::min(roundLowestNs_, delayNs);
    }
}

void TransferRoundTrip::endRound() {
    if (roundLowestNs_ != kNone) {
        standingNs_ = roundLowestNs_;
        roundLowestNs_ = kNone;
    }
}

bool TransferRoundTrip::queued() const {
    if (standingNs_ == kNone || lowestNs_ == kNone) {
        return false;
    }
    // With a lowest of 40 ms the margin is max(5, 10) ms, so a standing 51 ms counts as queued and
    // 50 ms does not.
    return standingNs_ - lowestNs_ > std::max(kTransferQueueDelay, lowestNs_ / kTransferQueueShare);
}

}  // namespace ov
