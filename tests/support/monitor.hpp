#pragma once
// A mutex and condition variable for tests that wait on several threads' work: waits give up
// after a limit that a passing test never reaches.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace ov::test {

class Monitor {
  public:
    static constexpr std::chrono::milliseconds kDefaultLimit = std::chrono::seconds(30);

    template <class Pred>
    bool waitUntil(Pred pred, std::chrono::milliseconds limit = kDefaultLimit) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return pred(); });
    }
    template <class F>
    auto locked(F f) {
        std::lock_guard lock(mutex_);
        return f();
    }
    // Runs f under the lock and wakes every waiter.
    template <class F>
    void change(F f) {
        std::lock_guard lock(mutex_);
        f();
        cv_.notify_all();
    }
    void notify() { cv_.notify_all(); }
    std::mutex& mutex() { return mutex_; }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
};

}  // namespace ov::test
