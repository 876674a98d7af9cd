#pragma once
// The rate for a client that sends no receiver reports (a peer built without rate control, or
// one whose reports stopped): it adapts on what every client sends anyway. A keyframe request
// (a frame that could not be repaired) cuts the rate by kKeyframeCut, resends asked for more
// than kHighResendShare of the datagrams sent in the last second cut it by kResendCut (each at
// most once a second); a quiet second raises it by kIncreasePerSecond when raising is allowed.

#include <cstdint>

namespace ov {

class SignalBasedEstimator {
  public:
    static constexpr double kKeyframeCut = 0.7;
    static constexpr double kResendCut = 0.85;
    static constexpr double kHighResendShare = 0.05;
    static constexpr double kIncreasePerSecond = 1.08;
    static constexpr int64_t kPeriodNs = 1'000'000'000;

    SignalBasedEstimator(int64_t startBitsPerSecond, int64_t minBitsPerSecond,
                         int64_t maxBitsPerSecond);

    void onDatagramsSent(uint64_t count) { sent_ += count; }
    void onResendsRequested(uint64_t fragments) { resends_ += fragments; }
    void onKeyframeRequest(int64_t nowNs);
    // Once in a while (every few tens of ms): closes a period when one is due.
    void tick(int64_t nowNs, bool mayIncrease);

    void setRate(int64_t bitsPerSecond);
    int64_t bitsPerSecond() const { return rate_; }

  private:
    const int64_t min_;
    const int64_t max_;
    int64_t rate_;
    uint64_t sent_ = 0;
    uint64_t resends_ = 0;
    int64_t periodStart_ = 0;
    bool havePeriod_ = false;
    int64_t lastCut_ = 0;
    bool haveCut_ = false;
};

}  // namespace ov
