#pragma once
// Tasks and timers for a session's loop that outlive their session safely: each holds the
// session weakly and does nothing once it is gone.

#include <memory>
#include <utility>

#include "net/event_loop.hpp"

namespace ov {

// A task that runs f(owner) while the owner lives, and nothing afterwards.
template <class T, class F>
EventLoop::Task guarded(std::weak_ptr<T> owner, F f) {
    return [owner = std::move(owner), f = std::move(f)]() mutable {
        if (auto me = owner.lock())
            f(*me);
    };
}

template <class T, class F>
EventLoop::Task guarded(const std::shared_ptr<T>& owner, F f) {
    return guarded(std::weak_ptr<T>(owner), std::move(f));
}

}  // namespace ov
