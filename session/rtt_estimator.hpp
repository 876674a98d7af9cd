#pragma once
// Round-trip time and host clock offset from Ping/Pong pairs: an exponentially smoothed RTT
// for the repair timers, and a slowly rising minimum that picks the pongs least delayed by
// queueing to estimate the host clock.
//
// Loop thread only.

#include <cstdint>
#include <optional>

namespace ov {

constexpr uint64_t kInitialSmoothedRtt = 20'000'000;  // before the first pong: 20 ms
constexpr uint64_t kMinRttUnset = UINT64_MAX;
constexpr uint64_t kMinRttRise = 20'000;  // a pong too slow for the filter lifts it by 20 us

class RttEstimator {
  public:
    // A Pong received at now for a Ping sent at echoTime, answered at hostTime (host clock).
    // Returns the RTT in ns, or nothing for an echo time from the future, which is dropped.
    std::optional<uint64_t> onPong(uint64_t now, uint64_t echoTime, uint64_t hostTime);

    // Every connection attempt forgets the minimum; the smoothed RTT and offset carry over.
    void resetMinimum() { minRtt_ = kMinRttUnset; }

    uint64_t smoothed() const { return smoothed_; }
    uint64_t minimum() const { return minRtt_; }
    // Host clock minus client clock, ns.
    int64_t clockOffset() const { return clockOffset_; }

  private:
    uint64_t smoothed_ = kInitialSmoothedRtt;
    uint64_t minRtt_ = kMinRttUnset;
    int64_t clockOffset_ = 0;
};

}  // namespace ov
