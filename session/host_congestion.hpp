#pragma once
// The host's pacing and rate control for its current client: the pacer every video packet
// leaves through, what was sent (for the client's receiver reports) and the rate controller,
// made afresh for each admitted client. Loop thread only.
//
// The pacer and the controller run on the real steady clock even when a test replaces the
// session's clock: they measure the wire, which a stepped clock does not move.

#include <cstdint>
#include <memory>
#include <optional>

#include "congestion/arrived_rate.hpp"
#include "congestion/pacer.hpp"
#include "congestion/rate_controller.hpp"
#include "congestion/send_history.hpp"
#include "congestion/wire_clock.hpp"
#include "net/event_loop.hpp"

namespace ov {

constexpr int64_t kRateTickNs = 25'000'000;
constexpr int64_t kRateStatusIntervalNs = 1'000'000'000;
constexpr double kRateStatusChange = 0.05;  // a larger change is told at once
constexpr double kRateLogChange = 0.25;     // a larger change is logged
constexpr double kRateNotifyChange = 0.01;  // smaller changes do not reach the encoder

struct HostCongestion {
    HostCongestion(int64_t minBitsPerSecond, int64_t maxBitsPerSecond);
    // A new client: a fresh controller from nowNs, an empty queue and history.
    void reset(int64_t nowNs, bool sendsReports);
    // One sealed audio datagram of sizeBytes went into the pacer at nowNs.
    void audioQueued(int64_t nowNs, size_t sizeBytes);
    // What of target the video may take at nowNs: the rest once the sound's own rate is
    // taken out, at least half of it (a link too narrow for both still shows some picture).
    int64_t videoTarget(int64_t target, int64_t nowNs) const;

    const RateController::Config config;
    Pacer pacer;
    SendHistory history;
    std::unique_ptr<RateController> controller;
    std::optional<EventLoop::TimerId> paceTimer;
    ArrivedRate audioRate;  // over the sound's own departures
    int64_t audioQueuedAt = 0;
    int64_t notifiedBitsPerSecond = 0;
    int64_t loggedBitsPerSecond = 0;
    int64_t statusBitsPerSecond = 0;
    int64_t statusSentAt = 0;
    bool overflowLogged = false;
};

}  // namespace ov
