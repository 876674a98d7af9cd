#pragma once
// When a lost connection is tried again: within a window that opens when an established
// connection is lost, one retry at a time, after 1, 2, 4, 5, 5 ... seconds.
//
// Loop thread only; times are steady-clock nanoseconds passed in.

#include <algorithm>
#include <cstdint>

namespace ov {

constexpr uint32_t kMaxBackoffDoublings = 3;  // 1, 2, 4, 8 ...
constexpr uint32_t kMaxBackoffSeconds = 5;    // ... cut to 5

// The delay before retry number retryCount (0 for the first).
constexpr uint32_t retryDelaySeconds(uint32_t retryCount) {
    return std::min(1u << std::min(retryCount, kMaxBackoffDoublings), kMaxBackoffSeconds);
}

class ReconnectPolicy {
  public:
    enum class Verdict {
        Final,           // outside the window: the failure ends the session
        AlreadyPending,  // a retry is already waiting
        Retry,           // wait delaySeconds, then try again
    };
    struct Decision {
        Verdict verdict = Verdict::Final;
        uint32_t delaySeconds = 0;
    };

    // An established connection was lost at now; the window lasts windowNs.
    void connectionLost(uint64_t now, uint64_t windowNs) {
        reconnecting_ = true;
        deadline_ = now + windowNs;
        retryCount_ = 0;
    }
    // Reconnected, or the host said goodbye. The retry count restarts only at the next loss.
    void stopReconnecting() { reconnecting_ = false; }
    // A new attempt is under way: the pending retry is used up.
    void attemptStarted() { retryPending_ = false; }

    // A recoverable failure at now.
    Decision failed(uint64_t now) {
        if (!reconnecting_ || now >= deadline_)
            return {Verdict::Final, 0};
        if (retryPending_)
            return {Verdict::AlreadyPending, 0};
        retryPending_ = true;
        return {Verdict::Retry, retryDelaySeconds(retryCount_++)};
    }

    bool reconnecting() const { return reconnecting_; }
    bool retryPending() const { return retryPending_; }
    uint32_t retryCount() const { return retryCount_; }
    uint64_t deadline() const { return deadline_; }

  private:
    bool reconnecting_ = false;
    uint64_t deadline_ = 0;
    bool retryPending_ = false;
    uint32_t retryCount_ = 0;
};

}  // namespace ov
