#pragma once
// Steady-clock nanoseconds that move only when the test says so; safe to read on any thread.

#include <atomic>
#include <cstdint>
#include <functional>

namespace ov::test {

class SteppedClock {
  public:
    static constexpr int64_t kStartNs = 1'000'000'000'000;  // 1,000 s: clear of zero

    int64_t now() const { return now_.load(); }
    void advance(int64_t ns) { now_ += ns; }
    std::function<int64_t()> function() {
        return [this] { return now(); };
    }

  private:
    std::atomic<int64_t> now_{kStartNs};
};

}  // namespace ov::test
