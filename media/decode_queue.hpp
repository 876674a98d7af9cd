#pragma once
// A viewer's queue of received frames, from the session thread to the decode thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "wire/video_frame.hpp"

namespace ov {

class DecodeQueue {
  public:
    struct Entry {
        EncodedFrame frame;
        uint64_t token = 0;  // presentation token: the frame's capture time
    };

    // Any thread (the session's, from onFrame): appends the frame and wakes the decode
    // thread. Frames are decoded in arrival order; none is skipped.
    void push(EncodedFrame frame, uint64_t token);

    // Decode thread: waits while the queue is empty and running; the front entry, or nothing
    // once stopped (entries still queued are left for the destructor).
    std::optional<Entry> pop();

    // Any thread: clears running and wakes every waiter. Pushes after it are kept but never
    // popped.
    void stop();

    bool running() const { return running_.load(); }
    size_t size() const;

  private:
    mutable std::mutex mutex_;  // the queue mutex
    std::condition_variable wake_;
    std::deque<Entry> entries_;
    std::atomic<bool> running_{true};
};

}  // namespace ov
