/*
 * Keeps one target rate between a minimum and a maximum and moves it with each detector verdict.
 * update first steps the state, then lowers, raises or holds the rate, and last records the time,
 * from which the next increase measures its span. Decreases feed the arrived rate into a smoothed
 * capacity estimate, and increases use that estimate to choose between additive and multiplicative
 * growth.
 */
#include "congestion/aimd_rate_control.hpp"

#include <algorithm>
#include <cmath>

namespace ov {

namespace {

constexpr double kNsPerSecond = 1e9;
constexpr double kCapacitySmoothing = 0.05;
constexpr double kBitsPerPacket = 1'200 * 8;
constexpr double kAssumedFrameRate = 30;

}  // namespace

AimdRateControl::AimdRateControl(int64_t startBitsPerSecond, int64_t minBitsPerSecond,
                                 int64_t maxBitsPerSecond)
    : min_(minBitsPerSecond), max_(std::max(minBitsPerSecond, maxBitsPerSecond)), rate_(0) {
    rate_ = clamp(static_cast<double>(startBitsPerSecond));
}

int64_t AimdRateControl::clamp(double bitsPerSecond) const {
    if (!(bitsPerSecond >= static_cast<double>(min_)))  // NaN included
        return min_;
    // Comparing before the cast keeps a value too large for int64_t from being converted.
    return bitsPerSecond >= static_cast<double>(max_) ? max_ : static_cast<int64_t>(bitsPerSecond);
}

int64_t AimdRateControl::update(BandwidthUsage usage, std::optional<int64_t> arrived, int64_t rttNs,
                                int64_t nowNs) {
    switch (usage) {
        case BandwidthUsage::Overusing:
            state_ = State::Decrease;
            break;
        case BandwidthUsage::Underusing:
            state_ = State::Hold;
            break;
        case BandwidthUsage::Normal:
            // Normal use moves one step at a time: after an overuse the first such verdict holds
            // the rate and the second raises it.
            if (state_ != State::Increase)
                state_ = state_ == State::Hold ? State::Increase : State::Hold;
            break;
    }
    if (state_ == State::Decrease)
        decrease(arrived, rttNs, nowNs);
    else if (state_ == State::Increase)
        increase(arrived, rttNs, nowNs);
    lastUpdate_ = nowNs;
    haveUpdate_ = true;
    return rate_;
}

void AimdRateControl::decrease(std::optional<int64_t> arrived, int64_t rttNs, int64_t nowNs) {
    // With an RTT of 50 ms a second decrease waits 150 ms, time for the first to show its effect.
    // A clock that went backwards does not block it.
    const int64_t response = std::max<int64_t>(rttNs, 0) + kResponseExtraNs;
    if (haveDecrease_ && nowNs - lastDecrease_ < response && nowNs >= lastDecrease_)
        return;
    double next = static_cast<double>(rate_) * kBeta;
    if (arrived) {
        // The minimum keeps a decrease from raising the rate: at a target of 1,000,000 with
        // 1,200,000 arrived, 0.9 times arrived would be 1,080,000.
        next = std::min(static_cast<double>(rate_), kBeta * static_cast<double>(*arrived));
        updateCapacity(static_cast<double>(*arrived) / 1000.0);
    }
    rate_ = clamp(next);
    startup_ = false;
    lastDecrease_ = nowNs;
    haveDecrease_ = true;
}

// Applies at once, without the response-time check, and leaves the capacity estimate alone. It
// does restart the wait for decrease, and from Hold the next normal verdict raises the rate again.
void AimdRateControl::cut(double factor, int64_t nowNs) {
    rate_ = clamp(static_cast<double>(rate_) * factor);
    startup_ = false;
    state_ = State::Hold;
    lastDecrease_ = nowNs;
    haveDecrease_ = true;
}

void AimdRateControl::updateCapacity(double arrivedKbps) {
    // A negative capacity means unknown, so the first sample is taken whole.
    if (capacityKbps_ < 0) {
        capacityKbps_ = arrivedKbps;
    } else {
        capacityKbps_ = (1 - kCapacitySmoothing) * capacityKbps_ + kCapacitySmoothing * arrivedKbps;
    }
    const double norm = std::max(capacityKbps_, 1.0);
    const double error = capacityKbps_ - arrivedKbps;
    capacityVariance_ =
        (1 - kCapacitySmoothing) * capacityVariance_ + kCapacitySmoothing * error * error / norm;
    capacityVariance_ = std::clamp(capacityVariance_, 0.4, 2.5);
}

void AimdRateControl::increase(std::optional<int64_t> arrived, int64_t rttNs, int64_t nowNs) {
    // The first update has no span to grow over, and a clock that stood still or went back gives
    // none.
    if (!haveUpdate_ || nowNs <= lastUpdate_)
        return;
    // At most one second counts, so a long silence cannot cause a leap.
    const double seconds = std::min(static_cast<double>(nowNs - lastUpdate_) / kNsPerSecond, 1.0);
    const double current = static_cast<double>(rate_);
    if (capacityKbps_ >= 0 && haveDecrease_ && nowNs - lastDecrease_ > kCapacityMemoryNs)
        capacityKbps_ = -1;
    if (arrived && capacityKbps_ >= 0) {
        // A rate well above the capacity seen before: the link changed, search afresh.
        const double deviation = std::sqrt(capacityVariance_ * capacityKbps_);
        // With a capacity of 10,000 kbit/s and a variance of 0.4 the deviation is about 63, so
        // more than about 10,190 arrived forgets the capacity.
        if (static_cast<double>(*arrived) / 1000.0 > capacityKbps_ + 3 * deviation)
            capacityKbps_ = -1;
    }
    double next;
    if (startup_) {
        next = current * std::pow(kStartupGrowth, seconds);
    } else if (capacityKbps_ >= 0) {
        // At 3,000,000 bit/s a frame has 100,000 bits in 11 packets of about 9,091; with an RTT of
        // 50 ms that adds about 60,600 bit/s each second.
        const double bitsPerFrame = current / kAssumedFrameRate;
        const double packetsPerFrame = std::ceil(bitsPerFrame / kBitsPerPacket);
        const double packetBits = bitsPerFrame / std::max(packetsPerFrame, 1.0);
        const double responseSeconds =
            static_cast<double>(std::max<int64_t>(rttNs, 0) + kResponseExtraNs) / kNsPerSecond;
        const double perSecond =
            std::max(static_cast<double>(kMinIncreaseBitsPerSecond), packetBits / responseSeconds);
        next = current + perSecond * seconds;
    } else {
        next = current * std::pow(kIncreasePerSecond, seconds) + 1000 * seconds;
    }
    if (arrived) {
        const double cap = startup_ ? kStartupOverArrived : kMaxOverArrived;
        // The cap stops growth but never lowers the rate: at 2,000,000 with 1,000,000 arrived it
        // stays at 2,000,000, not 1,500,000.
        next = std::min(next, std::max(current, cap * static_cast<double>(*arrived)));
    }
    rate_ = clamp(next);
}

}  // namespace ov
