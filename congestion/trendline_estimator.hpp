#pragma once
// The delay-based overuse detector of Google Congestion Control (draft-ietf-rmcat-gcc-02,
// sections 5.2 to 5.4): packets are grouped by send time into 5 ms bursts, each group's one-way
// delay variation against the previous group is accumulated, and the slope of a least-squares
// line through the last kWindow smoothed values (the trendline filter of later GCC versions, in
// place of the draft's Kalman filter) is compared with an adaptive threshold.
//
// Times are steady-clock nanoseconds: send times of the host's clock, arrival times of the
// client's. Only differences are used, so the two clocks need no common origin.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>

namespace ov {

enum class BandwidthUsage { Normal, Overusing, Underusing };

class TrendlineEstimator {
  public:
    static constexpr int64_t kGroupNs = 5'000'000;         // burst of one group (send time)
    static constexpr size_t kWindow = 20;                  // groups in the regression
    static constexpr double kSmoothing = 0.9;              // of the accumulated delay
    static constexpr double kGain = 4.0;                   // slope to threshold scale
    static constexpr double kInitialThresholdMs = 12.5;
    static constexpr double kMinThresholdMs = 6.0;
    static constexpr double kMaxThresholdMs = 600.0;
    static constexpr double kThresholdUpGain = 0.0087;     // per ms, when above
    static constexpr double kThresholdDownGain = 0.039;    // per ms, when below
    static constexpr double kOveruseTimeMs = 10.0;
    static constexpr double kMaxDelayVariationMs = 1000.0;  // one group's, clamped
    static constexpr int64_t kResetGapNs = 3'000'000'000;  // silence that starts afresh

    // One packet that arrived, in order of arrival.
    void onPacket(int64_t sendTimeNs, int64_t arrivalTimeNs);

    BandwidthUsage usage() const { return usage_; }
    // The detector's statistic and threshold, in ms.
    double modifiedTrendMs() const { return previousTrend_; }
    double thresholdMs() const { return threshold_; }
    void reset();

  private:
    struct Group {
        int64_t firstSend = 0, lastSend = 0, firstArrival = 0, lastArrival = 0;
        bool used = false;
    };
    bool startsNewGroup(int64_t sendTimeNs, int64_t arrivalTimeNs) const;
    void onGroupDelta(double sendDeltaMs, double arrivalDeltaMs, int64_t arrivalTimeNs);
    void detect(double trend, double sendDeltaMs, int64_t arrivalTimeNs);
    void updateThreshold(double trend, int64_t arrivalTimeNs);

    Group current_, previous_;
    double accumulatedMs_ = 0;
    double smoothedMs_ = 0;
    int64_t firstArrival_ = 0;
    bool haveFirstArrival_ = false;
    std::deque<std::pair<double, double>> window_;  // (arrival ms, smoothed delay ms)
    size_t deltas_ = 0;
    double slope_ = 0;  // of the last full window
    double threshold_ = kInitialThresholdMs;
    int64_t lastThresholdUpdate_ = 0;
    bool haveThresholdUpdate_ = false;
    double timeOverusingMs_ = -1;
    int overuseCounter_ = 0;
    double previousTrend_ = 0;
    BandwidthUsage usage_ = BandwidthUsage::Normal;
};

}  // namespace ov
