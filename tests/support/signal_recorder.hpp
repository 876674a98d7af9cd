#pragma once
// Records what a signaling socket calls back, for tests that wait for it from another thread.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "net/signal_socket.hpp"

namespace ov::test {

class SignalRecorder {
  public:
    static constexpr std::chrono::seconds kPatience{10};

    // Callbacks that write here; they keep the record alive, so a late call is harmless.
    SignalCallbacks callbacks() const {
        SignalCallbacks out;
        out.onMessage = [s = state_](const std::string& text) { s->add(s->messages, text); };
        out.onClosed = [s = state_](const std::string& reason) { s->add(s->closes, reason); };
        return out;
    }

    bool waitForMessages(size_t count) const { return state_->waitFor(state_->messages, count); }
    bool waitForClosed() const { return state_->waitFor(state_->closes, 1); }

    std::vector<std::string> messages() const { return state_->copy(state_->messages); }
    std::vector<std::string> closes() const { return state_->copy(state_->closes); }
    // Every thread a callback ran on.
    std::set<std::thread::id> threads() const {
        std::lock_guard lock(state_->mutex);
        return state_->threads;
    }
    // True while some callbacks made by this recorder still exist (held by a socket).
    bool callbacksHeld() const { return state_.use_count() > 1; }

  private:
    struct State {
        mutable std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::string> messages;
        std::vector<std::string> closes;
        std::set<std::thread::id> threads;

        void add(std::vector<std::string>& list, const std::string& text) {
            std::lock_guard lock(mutex);
            list.push_back(text);
            threads.insert(std::this_thread::get_id());
            changed.notify_all();
        }
        bool waitFor(const std::vector<std::string>& list, size_t count) {
            std::unique_lock lock(mutex);
            return changed.wait_for(lock, kPatience, [&] { return list.size() >= count; });
        }
        std::vector<std::string> copy(const std::vector<std::string>& list) const {
            std::lock_guard lock(mutex);
            return list;
        }
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace ov::test
