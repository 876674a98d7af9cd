#pragma once
// The steady clock in nanoseconds: the time base of capture and playback times.

#include <chrono>
#include <cstdint>

namespace ov {

inline int64_t steadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace ov
