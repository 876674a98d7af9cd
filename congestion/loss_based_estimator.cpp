/*
 * Collects loss counts and the worst queueing delay over a span and moves the rate once at its
 * end. A span ends only when it has both kMinPackets and kMinSpanNs; until then onFeedback returns
 * with the rate unchanged.
 */
#include "congestion/loss_based_estimator.hpp"

#include <algorithm>

namespace ov {

// std::clamp needs ordered bounds, so a ceiling below the floor becomes the floor.
LossBasedEstimator::LossBasedEstimator(int64_t startBitsPerSecond, int64_t minBitsPerSecond,
                                       int64_t maxBitsPerSecond)
    : min_(minBitsPerSecond),
      max_(std::max(minBitsPerSecond, maxBitsPerSecond)),
      rate_(std::clamp(startBitsPerSecond, min_, max_)) {}

void LossBasedEstimator::onFeedback(uint64_t expected, uint64_t lost, int64_t queueDelayNs,
                                    int64_t delayBasedBitsPerSecond, int64_t nowNs) {
    if (!haveSpan_) {
        spanStart_ = nowNs;
        haveSpan_ = true;
    }
    // Counts from the wire: saturate rather than wrap, and never more lost than expected.
    expected_ = std::min<uint64_t>(expected_ + std::min<uint64_t>(expected, 1u << 30), 1u << 31);
    lost_ = std::min(lost_ + std::min(lost, expected), expected_);
    worstQueueDelayNs_ = std::max(worstQueueDelayNs_, queueDelayNs);
    if (expected_ < kMinPackets || nowNs - spanStart_ < kMinSpanNs)
        return;
    const double fraction = static_cast<double>(lost_) / static_cast<double>(expected_);
    lastFraction_ = fraction;
    lossLimited_ = fraction > kLowLoss &&
                   (worstQueueDelayNs_ >= kCongestedQueueDelayNs || fraction >= kSevereLoss);
    const double congested = lossLimited_ ? fraction : 0.0;
    double next = static_cast<double>(rate_);
    // At 10 Mbit/s, 20 % loss with a 30 ms queue and a delay-based 8 Mbit/s gives 8 * 0.9 = 7.2;
    // with a 5 ms queue it counts as 0 and gives 10.5.
    if (congested > kHighLoss)
        next = std::min(next, static_cast<double>(delayBasedBitsPerSecond)) * (1 - 0.5 * congested);
    else if (congested < kLowLoss)
        next *= kIncrease;
    rate_ = std::clamp(static_cast<int64_t>(next), min_, max_);
    expected_ = 0;
    lost_ = 0;
    worstQueueDelayNs_ = 0;
    spanStart_ = nowNs;
}

}  // namespace ov
