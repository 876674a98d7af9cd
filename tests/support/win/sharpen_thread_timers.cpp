#include "tests/support/departure_timer.hpp"

namespace ov::test {

// Windows waits end on the system timer's tick; the Windows tests use the proxy for delay,
// loss and cuts, not for a paced link, so that resolution is enough and nothing is changed.
void sharpenThreadTimers() {}

}  // namespace ov::test
