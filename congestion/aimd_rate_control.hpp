#pragma once
// The delay-based rate of Google Congestion Control (draft-ietf-rmcat-gcc-02, section 5.5):
// a state machine of increase, hold and decrease driven by the overuse detector. Overuse
// sets the rate to kBeta times the rate that arrived; normal use raises it, multiplicatively
// (8 % a second) while the link's capacity is unknown and additively (about one packet per
// response time) near the capacity last seen at an overuse; underuse holds it.
//
// Departures from the draft: the rate never rises above 1.5 times the arrived rate, but is
// not pulled down to it (an encoder that sends less than its target is not a link limit);
// a decrease repeats at most once per response time (RTT + 100 ms); the capacity seen at
// overuses is forgotten after kCapacityMemoryNs without one, so a link that widened is found
// by the multiplicative increase instead of one packet per response time; and until the first
// decrease the rate rises by kStartupGrowth a second (a start-up ramp in place of probing),
// capped at kStartupOverArrived times the arrived rate (an encoder sends less than its target
// at first), so a session on a wide link reaches its ceiling within seconds.

#include <cstdint>
#include <optional>

#include "congestion/trendline_estimator.hpp"

namespace ov {

class AimdRateControl {
  public:
    static constexpr double kBeta = 0.9;  // within the draft's 0.8 to 0.95
    static constexpr double kIncreasePerSecond = 1.08;
    static constexpr double kStartupGrowth = 4.0;       // per second, until the first decrease
    static constexpr double kMaxOverArrived = 1.5;      // increase cap, times the arrived rate
    static constexpr double kStartupOverArrived = 3.0;  // the same until the first decrease
    static constexpr int64_t kResponseExtraNs = 100'000'000;
    static constexpr int64_t kMinIncreaseBitsPerSecond = 4'000;  // additive, per second
    static constexpr int64_t kCapacityMemoryNs = 5'000'000'000;

    AimdRateControl(int64_t startBitsPerSecond, int64_t minBitsPerSecond, int64_t maxBitsPerSecond);

    // One detector verdict at nowNs with the rate that arrived recently (nothing while it is
    // unknown) and the round-trip time. Returns the new rate.
    int64_t update(BandwidthUsage usage, std::optional<int64_t> arrivedBitsPerSecond, int64_t rttNs,
                   int64_t nowNs);
    // A decrease from outside the detector (a queue that overflowed): times factor.
    void cut(double factor, int64_t nowNs);

    int64_t bitsPerSecond() const { return rate_; }
    bool inStartup() const { return startup_; }

  private:
    enum class State { Hold, Increase, Decrease };
    void decrease(std::optional<int64_t> arrived, int64_t rttNs, int64_t nowNs);
    void increase(std::optional<int64_t> arrived, int64_t rttNs, int64_t nowNs);
    void updateCapacity(double arrivedKbps);
    int64_t clamp(double bitsPerSecond) const;

    const int64_t min_;
    const int64_t max_;
    int64_t rate_;
    State state_ = State::Increase;
    bool startup_ = true;
    int64_t lastUpdate_ = 0;
    bool haveUpdate_ = false;
    int64_t lastDecrease_ = 0;
    bool haveDecrease_ = false;
    // The link capacity seen at overuses (kbit/s) and its normalised variance.
    double capacityKbps_ = -1;
    double capacityVariance_ = 0.4;
};

}  // namespace ov
