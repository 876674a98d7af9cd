/*
 * Judges from send and arrival times whether delay on the path is growing. onPacket gathers
 * packets into groups, and when a new group starts it passes the spacing of the two before it to
 * onGroupDelta, so the first delta needs the start of a third group. That method fits a line
 * through the smoothed, accumulated delay, and detect compares the scaled slope with a threshold
 * that updateThreshold then moves. Packets are expected roughly in arrival order.
 */
#include "congestion/trendline_estimator.hpp"

#include <algorithm>
#include <cmath>

namespace ov {

namespace {

constexpr double kNsPerMs = 1e6;
constexpr size_t kMaxDeltaCount = 60;
constexpr double kMaxThresholdStepMs = 100.0;
constexpr double kThresholdJumpMs = 15.0;  // a trend this far above is an outlier

double ms(int64_t ns) {
    return static_cast<double>(ns) / kNsPerMs;
}

}  // namespace

void TrendlineEstimator::reset() {
    *this = TrendlineEstimator();
}

bool TrendlineEstimator::startsNewGroup(int64_t sendTimeNs, int64_t arrivalTimeNs) const {
    if (!current_.used)
        return true;
    if (sendTimeNs - current_.firstSend <= kGroupNs)
        return false;
    // A burst that the network packed together (arriving close behind, delay shrinking)
    // belongs to the group it caught up with.
    const int64_t arrivalDelta = arrivalTimeNs - current_.lastArrival;
    // Sent 6 ms after the group's last packet but arriving 1 ms after it gives -5 ms: the packet
    // waited less than the one before, as when a queue drains in a burst.
    const int64_t propagation = arrivalDelta - (sendTimeNs - current_.lastSend);
    return !(propagation < 0 && arrivalDelta <= kGroupNs &&
             arrivalTimeNs - current_.firstArrival < 100 * 1'000'000);
}

void TrendlineEstimator::onPacket(int64_t sendTimeNs, int64_t arrivalTimeNs) {
    // The reset also clears current_, so this packet opens the first group of a fresh estimate.
    // Going back is measured from the group's first arrival with the same allowance, so slight
    // reordering does not discard the state.
    if (current_.used && (arrivalTimeNs - current_.lastArrival > kResetGapNs ||
                          arrivalTimeNs < current_.firstArrival - kResetGapNs)) {
        reset();  // a long pause, or a clock that jumped: what came before says nothing
    }
    if (current_.used && sendTimeNs < current_.firstSend)
        return;  // reordered behind its group: ignored, as the draft's pre-filter does
    if (startsNewGroup(sendTimeNs, arrivalTimeNs)) {
        if (current_.used && previous_.used) {
            const double sendDelta = ms(current_.lastSend - previous_.lastSend);
            const double arrivalDelta = ms(current_.lastArrival - previous_.lastArrival);
            // A pair of groups whose last times run backwards gives no usable delta; it is
            // skipped, but the newer group still becomes previous_.
            if (arrivalDelta >= 0 && sendDelta >= 0)
                onGroupDelta(sendDelta, arrivalDelta, current_.lastArrival);
        }
        if (current_.used)
            previous_ = current_;
        current_ = Group{sendTimeNs, sendTimeNs, arrivalTimeNs, arrivalTimeNs, true};
        return;
    }
    current_.lastSend = std::max(current_.lastSend, sendTimeNs);
    current_.lastArrival = std::max(current_.lastArrival, arrivalTimeNs);
}

void TrendlineEstimator::onGroupDelta(double sendDeltaMs, double arrivalDeltaMs,
                                      int64_t arrivalTimeNs) {
    const double variation =
        std::clamp(arrivalDeltaMs - sendDeltaMs, -kMaxDelayVariationMs, kMaxDelayVariationMs);
    // The count scales the trend in the call to detect, so early slopes from few groups weigh
    // less; the cap stops that growth at 60.
    deltas_ = std::min(deltas_ + 1, kMaxDeltaCount);
    if (!haveFirstArrival_) {
        firstArrival_ = arrivalTimeNs;
        haveFirstArrival_ = true;
    }
    // Deltas of +2, +2 and -1 ms accumulate to 3 ms, so the fitted line follows the total delay
    // change and not single jumps.
    accumulatedMs_ += variation;
    smoothedMs_ = kSmoothing * smoothedMs_ + (1 - kSmoothing) * accumulatedMs_;
    window_.emplace_back(ms(arrivalTimeNs - firstArrival_), smoothedMs_);
    if (window_.size() > kWindow)
        window_.pop_front();
    if (window_.size() == kWindow) {
        double meanX = 0, meanY = 0;
        for (const auto& [x, y] : window_) {
            meanX += x;
            meanY += y;
        }
        meanX /= double(kWindow);
        meanY /= double(kWindow);
        double num = 0, den = 0;
        for (const auto& [x, y] : window_) {
            num += (x - meanX) * (y - meanY);
            den += (x - meanX) * (x - meanX);
        }
        // When all arrivals in the window share one time the slope is undefined, and the last one
        // is kept.
        if (den > 0)
            slope_ = num / den;
    }
    detect(slope_ * double(deltas_) * kGain, sendDeltaMs, arrivalTimeNs);
}

void TrendlineEstimator::detect(double trend, double sendDeltaMs, int64_t arrivalTimeNs) {
    if (deltas_ < 2) {
        usage_ = BandwidthUsage::Normal;
        previousTrend_ = trend;
        return;
    }
    if (trend > threshold_) {
        // A negative value marks that no overuse is under way. The first group above the threshold
        // counts for half its send spacing, since the crossing fell somewhere within it.
        timeOverusingMs_ = timeOverusingMs_ < 0 ? sendDeltaMs / 2 : timeOverusingMs_ + sendDeltaMs;
        ++overuseCounter_;
        // Overuse needs enough time, more than one group and a trend that is not falling. Until
        // all three hold, usage_ keeps its earlier value.
        if (timeOverusingMs_ > kOveruseTimeMs && overuseCounter_ > 1 && trend >= previousTrend_) {
            timeOverusingMs_ = 0;
            overuseCounter_ = 0;
            usage_ = BandwidthUsage::Overusing;
        }
    } else if (trend < -threshold_) {
        timeOverusingMs_ = -1;
        overuseCounter_ = 0;
        usage_ = BandwidthUsage::Underusing;
    } else {
        timeOverusingMs_ = -1;
        overuseCounter_ = 0;
        usage_ = BandwidthUsage::Normal;
    }
    // Stored only after the comparison above has used the old trend; the threshold likewise moves
    // after the verdict, so it affects the next group.
    previousTrend_ = trend;
    updateThreshold(trend, arrivalTimeNs);
}

void TrendlineEstimator::updateThreshold(double trend, int64_t arrivalTimeNs) {
    if (!haveThresholdUpdate_) {
        lastThresholdUpdate_ = arrivalTimeNs;
        haveThresholdUpdate_ = true;
    }
    const double magnitude = std::fabs(trend);
    if (magnitude > threshold_ + kThresholdJumpMs) {
        // The time moves on although the threshold does not, so the next step does not count the
        // outlier's interval.
        lastThresholdUpdate_ = arrivalTimeNs;
        return;
    }
    const double gain = magnitude < threshold_ ? kThresholdDownGain : kThresholdUpGain;
    // The first update has a step of 0 and leaves the threshold in place; the upper limit keeps a
    // long gap from moving it too far at once.
    const double stepMs =
        std::clamp(ms(arrivalTimeNs - lastThresholdUpdate_), 0.0, kMaxThresholdStepMs);
    threshold_ += gain * (magnitude - threshold_) * stepMs;
    threshold_ = std::clamp(threshold_, kMinThresholdMs, kMaxThresholdMs);
    lastThresholdUpdate_ = arrivalTimeNs;
}

}  // namespace ov
