#pragma once
// The clock of pacing and rate control: steady-clock nanoseconds. Sessions use it even when a
// test replaces their own clock, since what it measures is the wire.

#include <chrono>
#include <cstdint>

namespace ov {

inline int64_t wireClockNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace ov
