#pragma once
// What keeps the frames handed to the decoder one unbroken chain that starts at a keyframe,
// and the limit on how often a broken chain may ask the host for a new keyframe.
//
// Loop thread only; times are steady-clock nanoseconds passed in.

#include <cstdint>

namespace ov {

constexpr uint64_t kMinKeyframeRequestInterval = 150'000'000;  // 150 ms, or 2 RTT if longer

class DecodeGate {
  public:
    // True when the frame may go to the decoder. False means the chain is broken (or was
    // already) and a keyframe is needed.
    bool admit(uint32_t frameId, bool keyframe);

    // A decoder failure, a refused frame or a new connection attempt: hold everything back
    // until the next keyframe.
    void requireKeyframe() { needKeyframe_ = true; }
    bool needsKeyframe() const { return needKeyframe_; }

  private:
    uint32_t lastFrame_ = 0;
    bool haveLast_ = false;
    bool needKeyframe_ = true;
};

// A burst of losses costs one keyframe per max(2 RTT, 150 ms).
class KeyframeRequestLimiter {
  public:
    // True (and the request counts as sent at now) when the previous one is long enough ago.
    bool allow(uint64_t now, uint64_t smoothedRtt);

  private:
    uint64_t last_ = 0;
};

}  // namespace ov
