#include "session/session_clock.hpp"

#include <chrono>
#include <utility>

namespace ov {

SessionClock::SessionClock(SessionTiming timing) : timing_(std::move(timing)) {}

int64_t SessionClock::now() const {
    if (timing_.clock)
        return timing_.clock();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t SessionClock::seconds(double count) const {
    return static_cast<int64_t>(count * static_cast<double>(timing_.secondNs));
}

}  // namespace ov
