#pragma once
// Helpers for the tests of the event loop: waiting with generous limits and collecting
// received datagrams.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/steady_clock.hpp"
#include "net/event_loop.hpp"

namespace ov::test {

// Long enough for a loaded machine or Wine; passing tests never wait this long.
constexpr auto kGenerousWait = std::chrono::seconds(10);
constexpr uint32_t kLoopback = 0x7F000001;

constexpr int64_t millis(int64_t ms) {
    return ms * 1'000'000;
}

inline int64_t nowNs() {
    return steadyNowNs();
}

// Raised once by one thread, awaited by another.
class Latch {
  public:
    void set() {
        std::lock_guard lock(mutex_);
        done_ = true;
        cv_.notify_all();
    }
    bool wait() {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, kGenerousWait, [&] { return done_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
};

struct Received {
    std::string bytes;
    Endpoint from;
};

// Records what a loop's handler is given.
class Inbox {
  public:
    EventLoop::Handler handler() {
        return [this](std::span<const uint8_t> data, const Endpoint& from) { add(data, from); };
    }
    void add(std::span<const uint8_t> data, const Endpoint& from) {
        std::lock_guard lock(mutex_);
        items_.push_back({std::string(data.begin(), data.end()), from});
        cv_.notify_all();
    }
    // True once at least count datagrams have arrived.
    bool waitFor(size_t count, std::chrono::milliseconds limit = kGenerousWait) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return items_.size() >= count; });
    }
    std::vector<Received> items() {
        std::lock_guard lock(mutex_);
        return items_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Received> items_;
};

inline EventLoop::Handler ignoreDatagrams() {
    return [](std::span<const uint8_t>, const Endpoint&) {};
}

}  // namespace ov::test
