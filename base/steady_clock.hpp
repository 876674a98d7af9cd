#pragma once
// The steady clock in signed 64-bit nanoseconds: the one time type of sessions, pacing,
// capture and playback, and of the clocks tests inject in its place.

#include <chrono>
#include <cstdint>

namespace ov {

inline int64_t steadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace ov
