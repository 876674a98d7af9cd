/*
 * Runs tasks at their due times on one thread of its own. at puts a task into a map sorted by due
 * time, and the thread sleeps until the earliest is due, takes out what is due and runs it with
 * the mutex released. stop discards what is still pending and joins the thread.
 */
#include "tests/support/departure_timer.hpp"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/steady_clock.hpp"

namespace ov::test {

struct DepartureTimer::Impl {
    void run();

    std::mutex mutex;  // guards everything below but the thread
    std::condition_variable wake;
    // Keyed by due time and then by order of arrival.
    std::map<std::pair<int64_t, uint64_t>, Task> tasks;
    // Makes keys unique, so tasks with the same due time are kept side by side and run in the
    // order they were added.
    uint64_t sequence = 0;
    bool stopping = false;
    std::thread thread;
};

int64_t DepartureTimer::nowNs() {
    return steadyNowNs();
}

void DepartureTimer::Impl::run() {
    sharpenThreadTimers();
    std::vector<Task> due;
    std::unique_lock lock(mutex);
    while (!stopping) {
        if (tasks.empty()) {
            wake.wait(lock);
            continue;
        }
        const int64_t first = tasks.begin()->first.first;
        const int64_t now = nowNs();
        // Any wake-up returns to the top of the loop, so an earlier task, a stop or a spurious
        // wake is judged afresh.
        if (first > now) {
            wake.wait_until(lock,
                            std::chrono::steady_clock::time_point(std::chrono::nanoseconds(first)));
            continue;
        }
        // Everything due by now goes in one pass, in order.
        while (!tasks.empty() && tasks.begin()->first.first <= now) {
            due.push_back(std::move(tasks.begin()->second));
            tasks.erase(tasks.begin());
        }
        // Unlocked so that a task can call at without deadlock. Tasks already taken out still run
        // if stop comes meanwhile.
        lock.unlock();
        for (Task& t : due)
            t();
        due.clear();
        lock.lock();
    }
}

DepartureTimer::DepartureTimer() : impl_(std::make_unique<Impl>()) {
    impl_->thread = std::thread([me = impl_.get()] { me->run(); });
}

DepartureTimer::~DepartureTimer() {
    stop();
}

void DepartureTimer::at(int64_t dueNs, Task task) {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopping)
        return;
    // Only a new earliest task shortens the sleep; for later ones the thread wakes in time anyway.
    const bool first = impl_->tasks.empty() || dueNs < impl_->tasks.begin()->first.first;
    impl_->tasks.emplace(std::pair(dueNs, impl_->sequence++), std::move(task));
    if (first)
        impl_->wake.notify_one();
}

// Can be called again, as the destructor does, but not from a task: the thread would then join
// itself.
void DepartureTimer::stop() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
        impl_->tasks.clear();
        impl_->wake.notify_one();
    }
    if (impl_->thread.joinable())
        impl_->thread.join();
}

}  // namespace ov::test
