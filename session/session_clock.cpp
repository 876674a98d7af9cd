#include "session/session_clock.hpp"

#include <utility>

#include "base/steady_clock.hpp"

namespace ov {

SessionClock::SessionClock(SessionTiming timing) : timing_(std::move(timing)) {}

int64_t SessionClock::now() const {
    if (timing_.clock)
        return timing_.clock();
    return steadyNowNs();
}

int64_t SessionClock::seconds(double count) const {
    return static_cast<int64_t>(count * static_cast<double>(timing_.secondNs));
}

}  // namespace ov
