#include <sys/prctl.h>

#include "tests/support/departure_timer.hpp"

namespace ov::test {

void sharpenThreadTimers() {
    // The kernel may otherwise end a wait up to 50 us late to merge wake-ups.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

}  // namespace ov::test
