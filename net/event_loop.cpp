/*
 * Runs a UDP socket, a task queue and a timer table on one thread. A pass waits for a datagram or
 * the nearest timer, then handles datagrams, then posted tasks, then due timers. Other threads
 * reach the loop through two mutex-guarded containers and an atomic running flag, and post() and
 * stop() cut a wait short by sending one byte from the socket to itself. The state is held by
 * shared pointer on both sides, so the thread can finish its pass after the owner is gone.
 */
#include "net/event_loop.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <chrono>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "base/steady_clock.hpp"
#include "net/udp_socket.hpp"

namespace ov {

namespace {

constexpr uint32_t kLoopbackAddress = 0x7F000001;  // 127.0.0.1: wake-ups of 0.0.0.0 sockets
constexpr int64_t kNanosPerMilli = 1'000'000;

struct Timer {
    int64_t due = 0;
    int64_t interval = 0;  // 0: one-shot
    // Shared so that a pass can run it after the entry has been re-armed or cancelled.
    std::shared_ptr<const EventLoop::Task> callback;
};

using DueTimer = std::pair<EventLoop::TimerId, std::shared_ptr<const EventLoop::Task>>;

}  // namespace

// queueMutex guards the queue, timerMutex the timers, the cancelled set and the next ID. The two
// are not held together, and callbacks run with neither held, so a callback may post, add or
// cancel freely.
struct EventLoop::Impl {
    UdpSocket socket;                         // first member: closed last
    uint32_t wakeAddress = kLoopbackAddress;  // where the socket reaches itself
    Handler handler;      // written before the thread starts, then loop thread only
    Task afterDatagrams;  // the same
    std::atomic<bool> running{false};
    std::atomic<std::thread::id> loopThread{};

    std::mutex queueMutex;
    std::vector<Task> queue;

    std::mutex timerMutex;
    std::map<TimerId, Timer> timers;
    std::set<TimerId> cancelled;  // cancelled since the last timer pass
    // IDs start at 1 and wrap back to 1, so 0 is never handed out.
    TimerId nextTimerId = 1;

    explicit Impl(const Endpoint& local) {
        socket.open(local);
        // Every receive pass splits its slots datagram by datagram.
        socket.coalesceReceives();
        if (local.address != 0) {
            wakeAddress = local.address;  // a socket bound to one address hears only that one
        }
    }

    // Before the thread starts, loopThread holds the default ID, which equals no running thread,
    // so this is false.
    bool onLoopThread() const { return loopThread.load() == std::this_thread::get_id(); }

    // The result of the send is ignored: if the byte is lost, the idle limit still ends the wait
    // within 50 ms.
    void wake() const {
        const uint8_t zero = 0;
        socket.sendTo(Endpoint{wakeAddress, socket.port()}, &zero, 1);
    }

    // The byte's value is not looked at, so a one-byte datagram the owner sends from this socket
    // to itself is dropped too.
    bool isWakeUp(std::span<const uint8_t> bytes, const Endpoint& from) const {
        return bytes.size() == 1 && from.address == wakeAddress && from.port == socket.port();
    }

    TimerId addTimer(int64_t delay, int64_t interval, Task callback);
    void run();
    int waitMillis();
    void receiveBatch(std::span<DatagramSlot> slots);
    void runTasks(std::vector<Task>& scratch);
    void runTimers(std::vector<DueTimer>& scratch);
};

// Sends no wake-up. A wait already under way ends within kIdleWaitNs, and the next one takes the
// new deadline into account.
EventLoop::TimerId EventLoop::Impl::addTimer(int64_t delay, int64_t interval, Task callback) {
    auto shared = std::make_shared<const Task>(std::move(callback));
    const int64_t due = steadyNowNs() + delay;
    std::lock_guard lock(timerMutex);
    TimerId id;
    do {  // wraps after 2^31 timers, skipping IDs still in use
        id = nextTimerId;
        nextTimerId = nextTimerId == std::numeric_limits<TimerId>::max() ? 1 : nextTimerId + 1;
    } while (timers.count(id) != 0);
    timers.emplace(id, Timer{due, interval, std::move(shared)});
    return id;
}

void EventLoop::Impl::run() {
    // Stored before any callback can run, because stop() relies on it to avoid joining its own
    // thread.
    loopThread.store(std::this_thread::get_id());
    const size_t slotCount = UdpSocket::receiveBatchLimit();
    // Not value-initialised: untouched pages of the batch buffers cost no memory.
    std::unique_ptr<uint8_t[]> storage(new uint8_t[slotCount * kReceiveBufferSize]);
    std::vector<DatagramSlot> slots(slotCount);
    for (size_t i = 0; i < slotCount; ++i) {
        slots[i].data = storage.get() + i * kReceiveBufferSize;
    }
    // Both vectors live across passes so that their capacity is reused.
    std::vector<Task> tasks;
    std::vector<DueTimer> dueTimers;
    while (running.load()) {
        if (socket.waitReadable(waitMillis())) {
            receiveBatch(slots);
        }
        runTasks(tasks);
        runTimers(dueTimers);
    }
}

// Starting from the idle limit caps the wait at 50 ms even with no timers, which also keeps the
// cast to int in range.
int EventLoop::Impl::waitMillis() {
    const int64_t now = steadyNowNs();
    int64_t deadline = now + kIdleWaitNs;
    {
        std::lock_guard lock(timerMutex);
        for (const auto& entry : timers) {
            deadline = std::min(deadline, entry.second.due);
        }
    }
    if (deadline <= now) {
        return 0;
    }
    // Rounds up: 1.2 ms left gives 2, not 1. Rounding down would wake the loop early and make it
    // spin with zero waits until the timer is due.
    return static_cast<int>((deadline - now + kNanosPerMilli - 1) / kNanosPerMilli);
}

void EventLoop::Impl::receiveBatch(std::span<DatagramSlot> slots) {
    size_t budget = kReceiveBatch;
    bool handled = false;  // wake-ups alone need no hook
    while (budget > 0) {
        const size_t want = std::min(budget, slots.size());
        const size_t got = socket.receive(slots.first(want));
        size_t datagrams = 0;
        for (size_t i = 0; i < got; ++i) {
            const DatagramSlot& d = slots[i];
            datagrams += forEachDatagram(d, [&](std::span<const uint8_t> bytes) {
                if (!isWakeUp(bytes, d.from) && handler) {
                    handler(bytes, d.from);
                    handled = true;
                }
            });
        }
        // One slot can hold several coalesced datagrams, so the budget counts datagrams, but at
        // least one per slot filled. The inner min stops the unsigned budget from wrapping: with
        // 10 left and 64 received it becomes 0.
        budget -= std::min(budget, std::max(datagrams, got));
        if (got < want) {
            break;  // nothing more waiting, or the receive failed
        }
    }
    if (handled && afterDatagrams) {
        afterDatagrams();
    }
}

void EventLoop::Impl::runTasks(std::vector<Task>& scratch) {
    {
        std::lock_guard lock(queueMutex);
        // Taking the whole queue leaves it empty, so a task posted by a running task lands in the
        // next pass and sends its own wake-up.
        scratch.swap(queue);
    }
    for (Task& task : scratch) {
        task();
    }
    scratch.clear();
}

// Works in two steps: due timers are collected under the lock in ID order, then run without it.
void EventLoop::Impl::runTimers(std::vector<DueTimer>& scratch) {
    const int64_t now = steadyNowNs();
    {
        std::lock_guard lock(timerMutex);
        // IDs cancelled earlier have already left the map and cannot be collected below, so only
        // cancellations from here on matter.
        cancelled.clear();
        for (auto it = timers.begin(); it != timers.end();) {
            Timer& t = it->second;
            if (t.due > now) {
                ++it;
                continue;
            }
            scratch.emplace_back(it->first, t.callback);
            if (t.interval > 0) {
                t.due = now + t.interval;  // from the present: a late pass runs it once
                ++it;
            } else {
                it = timers.erase(it);
            }
        }
    }
    for (const auto& [id, callback] : scratch) {
        bool skip;
        {
            // Checked again before each callback, since an earlier one in this pass may have
            // cancelled this timer. The lock is released before the call, or a callback that uses
            // cancel() would deadlock.
            std::lock_guard lock(timerMutex);
            skip = cancelled.count(id) != 0;
        }
        if (!skip && running.load()) {
            (*callback)();
        }
    }
    scratch.clear();
}

EventLoop::EventLoop(uint16_t port) : EventLoop(Endpoint{0, port}) {}

EventLoop::EventLoop(const Endpoint& local) : impl_(std::make_shared<Impl>(local)) {}

EventLoop::~EventLoop() {
    stop();
    if (thread_.joinable()) {
        // Destroyed from one of its own callbacks: the thread ends after this pass and then
        // releases the state, closing the socket, itself.
        thread_.detach();
    }
}

void EventLoop::start(Handler handler, Task afterDatagrams) {
    assert(!thread_.joinable() && "EventLoop::start called twice");
    impl_->handler = std::move(handler);
    impl_->afterDatagrams = std::move(afterDatagrams);
    // Set before the thread exists, otherwise run() could read false and return at once.
    impl_->running.store(true);
    thread_ = std::thread([impl = impl_] { impl->run(); });
}

void EventLoop::post(Task task) {
    bool wasEmpty;
    {
        std::lock_guard lock(impl_->queueMutex);
        wasEmpty = impl_->queue.empty();
        impl_->queue.push_back(std::move(task));
    }
    // A non-empty queue has not been taken yet, so its earlier wake-up still stands.
    if (wasEmpty) {
        impl_->wake();
    }
}

EventLoop::TimerId EventLoop::every(int64_t intervalNs, Task callback) {
    assert(intervalNs > 0);
    return impl_->addTimer(intervalNs, intervalNs, std::move(callback));
}

EventLoop::TimerId EventLoop::after(int64_t delayNs, Task callback) {
    return impl_->addTimer(delayNs, 0, std::move(callback));
}

void EventLoop::cancel(TimerId id) {
    std::shared_ptr<const Task> dropped;  // destroyed outside the lock
    std::lock_guard lock(impl_->timerMutex);
    auto it = impl_->timers.find(id);
    if (it != impl_->timers.end()) {
        dropped = std::move(it->second.callback);
        impl_->timers.erase(it);
    }
    // Recorded even when the ID is not in the map: a due one-shot has already been erased but may
    // still be waiting its turn in runTimers().
    impl_->cancelled.insert(id);
}

bool EventLoop::send(const Endpoint& to, const uint8_t* data, size_t size) const {
    return impl_->socket.sendTo(to, data, size);
}

size_t EventLoop::send(const Endpoint& to, const DatagramBatch& batch) const {
    std::array<OutgoingDatagram, DatagramBatch::kMaxDatagrams> datagrams;
    const std::span<const uint32_t> sizes = batch.sizes();
    const uint8_t* at = batch.bytes().data();
    size_t sent = 0;
    for (size_t first = 0; first < sizes.size(); first += datagrams.size()) {
        const size_t count = std::min(sizes.size() - first, datagrams.size());
        for (size_t i = 0; i < count; ++i) {
            // The payloads lie back to back, so with sizes 100 and 50 the second starts at offset
            // 100. Batches longer than the array go out in several calls.
            datagrams[i] = OutgoingDatagram{to, at, sizes[first + i]};
            at += sizes[first + i];
        }
        sent += impl_->socket.sendBatch(std::span(datagrams.data(), count));
    }
    return sent;
}

uint16_t EventLoop::localPort() const {
    return impl_->socket.port();
}

void EventLoop::stop() {
    // The exchange lets only the call that really ends the loop send a wake-up; later calls go
    // straight to the join check.
    if (impl_->running.exchange(false)) {
        impl_->wake();
    }
    // The loop thread cannot wait for itself; it leaves after the current pass.
    if (impl_->onLoopThread()) {
        return;
    }
    if (thread_.joinable()) {
        thread_.join();
    }
}

}  // namespace ov
