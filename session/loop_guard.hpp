#pragma once
// Tasks and timers for a session's loop that outlive their session safely: each holds the
// session weakly and does nothing once it is gone.

#include <cstdint>
#include <memory>
#include <span>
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

// Starts a session's loop: its datagrams go to the session's onDatagram, and after each pass
// the transfer packets those datagrams released (pieces, acknowledgements) leave as one batch.
template <class T>
void startSessionLoop(EventLoop& loop, const std::weak_ptr<T>& owner) {
    loop.start(
        [owner](std::span<const uint8_t> datagram, const Endpoint& from) {
            if (auto me = owner.lock())
                me->onDatagram(datagram, from);
        },
        guarded(owner, [](T& me) { me.transferOut.flush(); }));
}

}  // namespace ov
