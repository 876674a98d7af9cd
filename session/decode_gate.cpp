#include "session/decode_gate.hpp"

#include <algorithm>

namespace ov {

bool DecodeGate::admit(uint32_t frameId, bool keyframe) {
    if (keyframe) {
        needKeyframe_ = false;
    } else if (needKeyframe_) {
        return false;
    } else if (haveLast_ && frameId != lastFrame_ + 1) {
        needKeyframe_ = true;  // a gap: the decoder would reference a frame it never saw
        return false;
    }
    lastFrame_ = frameId;
    haveLast_ = true;
    return true;
}

bool KeyframeRequestLimiter::allow(uint64_t now, uint64_t smoothedRtt) {
    const uint64_t interval = smoothedRtt > UINT64_MAX / 2
                                  ? UINT64_MAX
                                  : std::max(2 * smoothedRtt, kMinKeyframeRequestInterval);
    if (now < last_ || now - last_ <= interval)
        return false;
    last_ = now;
    return true;
}

}  // namespace ov
