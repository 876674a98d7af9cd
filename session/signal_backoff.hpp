#pragma once
// The wait before reconnecting a signaling connection: 1 s after the first loss, doubling up
// to 30 s, and back to 1 s once the server has taken the connection.

#include <algorithm>

namespace ov {

class SignalBackoff {
  public:
    static constexpr double kFirstSeconds = 1.0;
    static constexpr double kMaxSeconds = 30.0;

    // The wait for this loss, in seconds; the next one doubles.
    double next() {
        const double delay = seconds_;
        seconds_ = std::min(kMaxSeconds, 2 * delay);
        return delay;
    }
    void reset() { seconds_ = kFirstSeconds; }

  private:
    double seconds_ = kFirstSeconds;
};

}  // namespace ov
