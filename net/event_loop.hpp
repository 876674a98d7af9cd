#pragma once
// The per-session UDP socket with the one thread that serves it: received datagrams, posted
// tasks and timers all run on that thread, so session state needs no locks of its own.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <thread>

#include "wire/endpoint.hpp"

namespace ov {

class EventLoop {
  public:
    // The datagram and its sender; the bytes are valid only during the call.
    using Handler = std::function<void(std::span<const uint8_t>, const Endpoint&)>;
    using Task = std::function<void()>;
    using TimerId = int32_t;

    static constexpr int64_t kIdleWaitNs = 50'000'000;  // the loop wakes at least this often
    static constexpr size_t kReceiveBatch = 512;        // datagrams per pass before tasks run

    // Opens the socket on port (0: any free port). Throws std::runtime_error
    // "socket() failed" or "UDP port <port> is in use".
    explicit EventLoop(uint16_t port);
    // Same, bound to one local address (0.0.0.0: all interfaces); a server's --bind. Throws
    // std::runtime_error "cannot bind UDP socket to <address>:<port>" for a foreign address.
    explicit EventLoop(const Endpoint& local);
    // Stops the loop; queued tasks and timers are dropped without running.
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // Owner, once: starts the loop thread with the datagram handler.
    void start(Handler handler);

    // Any thread. A task posted from the loop thread runs in the next pass.
    void post(Task task);
    // Any thread. Periodic timer, first run one interval from now; re-armed from the time
    // it runs, so a late loop does not catch up in a burst. intervalNs > 0.
    TimerId every(int64_t intervalNs, Task callback);
    // Any thread. One-shot timer.
    TimerId after(int64_t delayNs, Task callback);
    // Any thread, timer callbacks included: the timer does not run (again), even if it is
    // already due in the current pass. Unknown IDs are ignored.
    void cancel(TimerId id);

    // Any thread, no lock: one datagram from the loop's socket; false if the system refused.
    bool send(const Endpoint& to, const uint8_t* data, size_t size) const;
    bool send(const Endpoint& to, std::span<const uint8_t> bytes) const {
        return send(to, bytes.data(), bytes.size());
    }

    uint16_t localPort() const;

    // Any thread. Ends the loop after its current pass. From another thread it waits for the
    // loop thread to end; from the loop thread itself (a handler, task or timer) it returns
    // at once. A stopped loop is not started again.
    void stop();

  private:
    struct Impl;
    // Shared with the loop thread, which may outlive this object by one pass when the loop
    // is destroyed from one of its own callbacks.
    std::shared_ptr<Impl> impl_;
    std::thread thread_;
};

}  // namespace ov
