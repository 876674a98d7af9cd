#pragma once
// The viewer's presentation state, shared by its decode thread and its window: the current
// picture and the token of the picture not yet painted, under the picture mutex. Pixels
// change hands only by swapping, so the decoder never writes a buffer being painted.

#include <cstdint>
#include <mutex>

#include "media/picture.hpp"

namespace ov {

class PictureHandOff {
  public:
    // Decode thread: makes picture the current one and gives back the previous one for
    // reuse; token becomes pending, replacing any token not yet painted.
    void publish(Picture& picture, uint64_t token) {
        std::lock_guard<std::mutex> lock(mutex_);
        current_.swap(picture);
        pending_ = token;
    }

    // Window thread: calls paint(const Picture&) under the picture mutex (the picture has
    // width 0 before the first one) and returns the pending token, 0 when none, clearing it.
    template <class Paint>
    uint64_t present(Paint&& paint) {
        std::lock_guard<std::mutex> lock(mutex_);
        paint(static_cast<const Picture&>(current_));
        const uint64_t token = pending_;
        pending_ = 0;
        return token;
    }

    uint64_t pendingToken() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return pending_;
    }

  private:
    mutable std::mutex mutex_;  // the picture mutex
    Picture current_;
    uint64_t pending_ = 0;
};

}  // namespace ov
