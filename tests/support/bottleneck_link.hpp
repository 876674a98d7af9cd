#pragma once
// The bottleneck of an emulated path: datagrams leave one after another at the link rate,
// wait in a drop-tail queue while the link is busy, and are dropped when that queue is full,
// as a home uplink, a Wi-Fi hop or a VPN behaves. The rate may follow a schedule of changes.
// Time comes in as `nowNs` (steady-clock nanoseconds), so tests drive the link in virtual time.
//
// Threads: none of its own and no lock; the fault proxy calls it under its lock.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>
#include <vector>

namespace ov::test {

// From atNs after the link's start on, the link runs at bitsPerSecond (0: unlimited).
struct RateStep {
    int64_t atNs = 0;
    int64_t bitsPerSecond = 0;
};

struct LinkConfig {
    int64_t bitsPerSecond = 0;       // 0: unlimited, no queue
    int64_t queueNs = 100'000'000;   // queue size as sending time at the current rate
    int64_t queueBytes = 0;          // > 0: the queue's size in bytes instead of queueNs
    std::vector<RateStep> schedule;  // in rising atNs; before the first step, bitsPerSecond
};

struct LinkCounters {
    uint64_t admitted = 0;  // datagrams that got into the queue
    uint64_t admittedBytes = 0;
    uint64_t queueDropped = 0;  // datagrams that found the queue full
    uint64_t queueDroppedBytes = 0;
    int64_t queueDelayNs = 0;  // how long the last admitted datagram waits for the link
    int64_t maxQueueDelayNs = 0;
    int64_t totalQueueDelayNs = 0;  // over every admitted datagram, for the mean
};

// "0:20,5:4,10:20": seconds since the start and Mbit/s from then on (fractions allowed,
// seconds rising, a rate of 0 is unlimited). Throws std::invalid_argument naming the fault.
std::vector<RateStep> parseRateSchedule(std::string_view text);

class BottleneckLink {
  public:
    explicit BottleneckLink(LinkConfig config = {}, int64_t startNs = 0);

    // A new configuration from nowNs on (its schedule counts from nowNs); what is queued
    // keeps the departure times it was given.
    void reconfigure(LinkConfig config, int64_t nowNs);

    // Queues a datagram of `bytes` arriving at nowNs: the time its last bit leaves the link,
    // or nothing when the queue is full. An empty queue takes any datagram, however large.
    // Calls come with nowNs that never goes back.
    std::optional<int64_t> admit(int64_t nowNs, size_t bytes);

    // The rate in force at nowNs; 0 is unlimited.
    int64_t bitsPerSecondAt(int64_t nowNs) const;
    // Bytes waiting at nowNs behind the datagram being sent.
    size_t queuedBytes(int64_t nowNs);
    const LinkCounters& counters() const { return counters_; }

  private:
    struct Queued {
        int64_t startNs;   // its first bit goes onto the link
        int64_t departNs;  // its last bit has left
        size_t bytes;
    };

    void forget(int64_t nowNs);
    int64_t queueLimitBytes(int64_t nowNs) const;
    // When `bits` sent from startNs on at the scheduled rates have all left.
    int64_t finishNs(int64_t startNs, int64_t bits) const;

    LinkConfig config_;
    int64_t startNs_ = 0;
    int64_t busyUntilNs_ = 0;   // the last queued datagram's departure
    std::deque<Queued> queue_;  // admitted and not yet departed, in order
    size_t queuedTotalBytes_ = 0;
    LinkCounters counters_;
};

}  // namespace ov::test
