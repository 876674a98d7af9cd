#include "media/decode_queue.hpp"

namespace ov {

void DecodeQueue::push(EncodedFrame frame, uint64_t token) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        entries_.push_back({std::move(frame), token});
    }
    wake_.notify_one();
}

std::optional<DecodeQueue::Entry> DecodeQueue::pop() {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait(lock, [this] { return !entries_.empty() || !running_.load(); });
    if (!running_.load())
        return std::nullopt;
    Entry entry = std::move(entries_.front());
    entries_.pop_front();
    return entry;
}

void DecodeQueue::stop() {
    {
        // Under the mutex, so a waiter cannot miss the change between its test and its wait.
        std::lock_guard<std::mutex> lock(mutex_);
        running_.store(false);
    }
    wake_.notify_all();
}

size_t DecodeQueue::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

}  // namespace ov
