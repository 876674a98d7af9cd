#pragma once
// The clock of pacing and rate control: steady-clock nanoseconds. Sessions use it even when a
// test replaces their own clock, since what it measures is the wire.

#include "base/steady_clock.hpp"

namespace ov {

inline int64_t wireClockNs() {
    return steadyNowNs();
}

}  // namespace ov
