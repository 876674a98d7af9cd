#pragma once
// The loss-based rate of Google Congestion Control (draft-ietf-rmcat-gcc-02, section 6): over
// each span of at least kMinPackets datagrams, a loss fraction above 10 % cuts the rate by
// half the fraction, one below 2 % raises it by 5 %, and anything between holds it.
//
// Departure: loss at a steady delay is not congestion. Random loss, which the FEC and the
// resends repair, leaves the queue empty; a drop-tail queue that overflows is full. So the
// loss of a span counts only when the queueing delay was at least kCongestedQueueDelayNs, or
// when it is so high (kSevereLoss) that no repair keeps up; otherwise the span counts as
// loss-free.

#include <algorithm>
#include <cstdint>

namespace ov {

class LossBasedEstimator {
  public:
    static constexpr uint64_t kMinPackets = 60;
    static constexpr int64_t kMinSpanNs = 100'000'000;
    static constexpr double kHighLoss = 0.10;
    static constexpr double kLowLoss = 0.02;
    static constexpr double kSevereLoss = 0.25;
    static constexpr double kIncrease = 1.05;
    static constexpr int64_t kCongestedQueueDelayNs = 25'000'000;

    LossBasedEstimator(int64_t startBitsPerSecond, int64_t minBitsPerSecond,
                       int64_t maxBitsPerSecond);

    // Datagrams expected and lost since the last call (lost <= expected is enforced), the
    // queueing delay seen with them, and the delay-based rate: a cut starts from the lower
    // of the two, as the draft's sender estimate does.
    void onFeedback(uint64_t expected, uint64_t lost, int64_t queueDelayNs,
                    int64_t delayBasedBitsPerSecond, int64_t nowNs);

    int64_t bitsPerSecond() const { return rate_; }
    // The loss fraction of the last span, as measured, congestion or not.
    double lastLossFraction() const { return lastFraction_; }
    // Whether the last span's loss was counted as congestion.
    bool lossLimited() const { return lossLimited_; }

  private:
    const int64_t min_;
    const int64_t max_;
    int64_t rate_;
    uint64_t expected_ = 0;
    uint64_t lost_ = 0;
    int64_t worstQueueDelayNs_ = 0;
    int64_t spanStart_ = 0;
    bool haveSpan_ = false;
    double lastFraction_ = 0;
    bool lossLimited_ = false;
};

}  // namespace ov
