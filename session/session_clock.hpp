#pragma once
// The clock of a session: steady-clock nanoseconds (signed 64-bit, the one time type of both
// sides) and the length of the session's second, both replaceable by tests.

#include <cstdint>
#include <functional>

namespace ov {

// What a test may replace: the clock behind every time-dependent decision, and the length of
// the second by which a session schedules its slow timers (registration, refreshes, sweeps,
// back-offs and waits).
struct SessionTiming {
    // Steady-clock nanoseconds, called from any thread; empty: the steady clock.
    std::function<int64_t()> clock;
    int64_t secondNs = 1'000'000'000;
};

class SessionClock {
  public:
    explicit SessionClock(SessionTiming timing);

    // Any thread.
    int64_t now() const;
    // A delay of count session seconds, in nanoseconds; real seconds by default.
    int64_t seconds(double count) const;

  private:
    SessionTiming timing_;
};

}  // namespace ov
