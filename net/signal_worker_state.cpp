#include "net/signal_worker_state.hpp"

namespace ov {

void SignalWorkerState::deliverMessage(const std::string& text) {
    std::lock_guard lock(callbackMutex_);
    if (!silenced() && callbacks_.onMessage) {
        callbacks_.onMessage(text);
    }
}

void SignalWorkerState::deliverClosed(const std::string& reason) {
    if (closedReported_) {
        return;
    }
    closedReported_ = true;
    std::lock_guard lock(callbackMutex_);
    if (!silenced() && callbacks_.onClosed) {
        callbacks_.onClosed(reason);
    }
}

void SignalWorkerState::markFinished() {
    std::lock_guard lock(finishMutex_);
    finished_ = true;
    finishedCv_.notify_all();
}

void SignalWorkerState::silence(bool onSocketThread) {
    if (onSocketThread) {
        // The callback mutex is ours already; the thread checks the flag before the next one.
        silenced_.store(true, std::memory_order_release);
        return;
    }
    SignalCallbacks released;  // destroyed after the lock is let go
    std::lock_guard lock(callbackMutex_);
    silenced_.store(true, std::memory_order_release);
    released = std::move(callbacks_);
    callbacks_ = {};
}

void SignalWorkerState::release(std::thread& thread, std::chrono::milliseconds grace) {
    if (!thread.joinable()) {
        return;
    }
    if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();
        return;
    }
    bool finished;
    {
        std::unique_lock lock(finishMutex_);
        finished = finishedCv_.wait_for(lock, grace, [this] { return finished_; });
    }
    if (finished) {
        thread.join();
    } else {
        thread.detach();
    }
}

}  // namespace ov
