#pragma once
// A look at a running host session's loop-thread state, for its tests and fuzz target: tasks
// run on the loop thread and the caller waits for them.

#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>

#include "session/host_session.hpp"
#include "session/host_session_impl.hpp"

namespace ov {

// What a test may see of the loop-thread state, read on the loop thread.
struct HostState {
    size_t peers = 0;
    size_t authenticated = 0;
    std::optional<Path> currentClient;
    uint64_t lockedUntil = 0;
    uint64_t nextLockSeconds = 0;
    size_t recentFailures = 0;
    size_t storedFrames = 0;
    size_t pacedPackets = 0;  // waiting in the pacer
    bool operator==(const HostState&) const = default;
};

struct HostSessionAccess {
    // Runs f on the session's loop thread (which must be running) and waits for it.
    static void onLoop(HostSession& session, std::function<void(HostSession::Impl&)> f) {
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> finished = done->get_future();
        session.impl_->loop->post(guarded(session.impl_, [f = std::move(f), done](auto& impl) {
            f(impl);
            done->set_value();
        }));
        if (finished.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
            throw std::runtime_error("the host's loop did not run the task");
    }
    static HostState state(HostSession& session) {
        HostState s;
        onLoop(session, [&](HostSession::Impl& impl) {
            s.peers = impl.peers.size();
            for (const auto& [path, peer] : impl.peers)
                s.authenticated += peer.authenticated ? 1 : 0;
            s.currentClient = impl.currentClient;
            s.lockedUntil = impl.access.lockedUntil();
            s.nextLockSeconds = impl.access.nextLockSeconds();
            s.recentFailures = impl.access.recentFailures();
            s.storedFrames = impl.retransmit.frameCount();
            s.pacedPackets = impl.congestion.pacer.queuedPackets();
        });
        return s;
    }
};

}  // namespace ov
