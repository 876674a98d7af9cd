#pragma once
// Runs tasks at their steady-clock due times on a thread of its own, with sub-millisecond
// accuracy on Linux: an emulated link must release a paced stream datagram by datagram,
// where an event loop's millisecond poll would bunch them. Tasks due at the same time run
// in the order they were given; a task already due runs at once.
//
// Threads: at() from any thread, tasks included; tasks run one at a time on the timer's
// thread and must not call stop().

#include <cstdint>
#include <functional>
#include <memory>

namespace ov::test {

class DepartureTimer {
  public:
    using Task = std::function<void()>;

    DepartureTimer();
    // Stops; tasks not yet run are dropped.
    ~DepartureTimer();
    DepartureTimer(const DepartureTimer&) = delete;
    DepartureTimer& operator=(const DepartureTimer&) = delete;

    // Runs task at dueNs on the steady clock (std::chrono::steady_clock, in nanoseconds).
    void at(int64_t dueNs, Task task);
    // Any thread but the timer's: waits for a running task, drops the rest. Later at()
    // calls are ignored.
    void stop();

    static int64_t nowNs();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The calling thread's timed waits end as close to their deadline as the platform allows
// (on Linux a timer slack of 1 ns instead of 50 us).
void sharpenThreadTimers();

}  // namespace ov::test
