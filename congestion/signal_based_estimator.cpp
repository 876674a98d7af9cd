/*
 * Adapts a rate from keyframe requests and the share of resends. The counters collect over a
 * period that tick closes, while a keyframe request cuts at once; both kinds of cut share
 * lastCut_, so one holds back the other. Every change is clamped between min_ and max_.
 */
#include "congestion/signal_based_estimator.hpp"

#include <algorithm>

namespace ov {

SignalBasedEstimator::SignalBasedEstimator(int64_t startBitsPerSecond, int64_t minBitsPerSecond,
                                           int64_t maxBitsPerSecond)
    : min_(minBitsPerSecond),
      max_(std::max(minBitsPerSecond, maxBitsPerSecond)),
      rate_(std::clamp(startBitsPerSecond, min_, max_)) {}

void SignalBasedEstimator::setRate(int64_t bitsPerSecond) {
    rate_ = std::clamp(bitsPerSecond, min_, max_);
}

void SignalBasedEstimator::onKeyframeRequest(int64_t nowNs) {
    // A time before the last cut does not block this one, so a clock set back cannot suppress cuts
    // for long.
    if (haveCut_ && nowNs - lastCut_ < kPeriodNs && nowNs >= lastCut_)
        return;
    rate_ = std::clamp(static_cast<int64_t>(static_cast<double>(rate_) * kKeyframeCut), min_, max_);
    lastCut_ = nowNs;
    haveCut_ = true;
}

void SignalBasedEstimator::tick(int64_t nowNs, bool mayIncrease) {
    // The first tick, or a clock set back, only starts a period and drops the counts.
    if (!havePeriod_ || nowNs < periodStart_) {
        periodStart_ = nowNs;
        havePeriod_ = true;
        sent_ = resends_ = 0;
        return;
    }
    if (nowNs - periodStart_ < kPeriodNs)
        return;
    const bool cutRecently = haveCut_ && nowNs - lastCut_ < kPeriodNs;
    const double share = sent_ == 0 ? 0.0 : static_cast<double>(resends_) / static_cast<double>(sent_);
    double next = static_cast<double>(rate_);
    // With 200 resends for 1,000 sent the share is 0.2, above 0.05, so the rate falls to 85 %.
    if (share > kHighResendShare && !cutRecently) {
        next *= kResendCut;
        lastCut_ = nowNs;
        haveCut_ = true;
    } else if (share <= kHighResendShare && !cutRecently && mayIncrease) {
        next *= kIncreasePerSecond;
    }
    rate_ = std::clamp(static_cast<int64_t>(next), min_, max_);
    periodStart_ = nowNs;
    sent_ = resends_ = 0;
}

}  // namespace ov
