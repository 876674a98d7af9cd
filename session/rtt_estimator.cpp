#include "session/rtt_estimator.hpp"

#include <algorithm>

namespace ov {

std::optional<uint64_t> RttEstimator::onPong(uint64_t now, uint64_t echoTime, uint64_t hostTime) {
    if (echoTime > now)
        return std::nullopt;
    const uint64_t rtt = now - echoTime;
    smoothed_ = (rtt + 7 * smoothed_) / 8;
    // Pongs within a fifth above the minimum are taken as unqueued; the minimum creeps up so
    // that a lasting rise in path delay is followed.
    if (minRtt_ == kMinRttUnset || minRtt_ + minRtt_ / 5 >= rtt) {
        minRtt_ = std::min(rtt, minRtt_);
        clockOffset_ = static_cast<int64_t>(hostTime - rtt / 2 - echoTime);
    } else {
        minRtt_ += kMinRttRise;
    }
    return rtt;
}

}  // namespace ov
