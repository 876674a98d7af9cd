#pragma once
// What a signaling socket shares with its own thread: the callbacks, behind a gate the owner
// shuts when it lets go, and the thread's end, which the owner waits for. The thread holds
// this state by shared pointer, so a thread that outlasts its socket still has it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "net/signal_socket.hpp"

namespace ov {

// How long a destroyed socket waits for its closing handshake before it lets go.
constexpr std::chrono::milliseconds kSignalCloseGrace{1000};

class SignalWorkerState {
  public:
    explicit SignalWorkerState(SignalCallbacks callbacks) : callbacks_(std::move(callbacks)) {}

    // Socket thread: callbacks pass the gate only until the owner silences it; onClosed
    // passes once.
    void deliverMessage(const std::string& text);
    void deliverClosed(const std::string& reason);
    // Socket thread: the owner has let go, so stop early and call nothing.
    bool silenced() const { return silenced_.load(std::memory_order_acquire); }
    // Socket thread: its last step.
    void markFinished();

    // Owner, from any thread but the socket's: once this returns no callback is running or
    // will start, and the callbacks are released (on the owner's thread). From the socket's own
    // thread (a callback destroying its socket) it only shuts the gate for the callbacks after the
    // current one.
    void silence(bool onSocketThread);
    // Owner: joins the socket's thread if it ends within `grace`; otherwise (a server that
    // never answers, a platform call that cannot be interrupted) leaves it to end on its own.
    void release(std::thread& thread, std::chrono::milliseconds grace);

  private:
    SignalCallbacks callbacks_;
    std::mutex callbackMutex_;  // held while a callback runs
    std::atomic<bool> silenced_{false};
    bool closedReported_ = false;  // socket thread only

    std::mutex finishMutex_;
    std::condition_variable finishedCv_;
    bool finished_ = false;  // guarded by finishMutex_
};

}  // namespace ov
