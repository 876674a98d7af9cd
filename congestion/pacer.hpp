#pragma once
// The host's send pacer: every video fragment, parity fragment and resend waits here and
// leaves at the pacing rate instead of as one burst per frame, so a frame spreads over the
// link instead of overflowing its queue.
//
// A token bucket of bytes refills at the pacing rate up to a burst allowance (kBurstNs of the
// rate): on an idle wide link an ordinary frame still leaves at once. A packet may go while
// the bucket is not negative, so one packet larger than the bucket never waits for ever.
// Packets leave in class order (audio, then resends, then video), first in first out within
// a class. release hands back all that may go now as one batch, so a caller may send it with
// one system call.
//
// Bounded: when the video waiting would take longer than kMaxQueueDelayNs at the current rate
// (or holds more than kMaxQueueBytes), the encoder is outrunning the link: every queued video
// and resend packet is dropped and the caller is told to start again with a keyframe. A
// keyframe that arrives drops the queued video and resends of older frames, which a decoder
// would throw away once the keyframe is complete.
//
// Not thread-safe: the host's loop thread only. Times are steady-clock nanoseconds.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "wire/byte_codec.hpp"

namespace ov {

enum class PacketClass : uint8_t { Audio = 0, Resend = 1, Video = 2 };

struct PacedPacket {
    PacketClass packetClass = PacketClass::Video;
    uint32_t frameId = 0;   // of the video it carries (Video and Resend)
    bool keyframe = false;  // the frame starts a decode chain
    Bytes bytes;            // the session packet, not yet sealed
};

class Pacer {
  public:
    static constexpr int64_t kBurstNs = 10'000'000;            // of the pacing rate
    static constexpr int64_t kMaxQueueDelayNs = 400'000'000;   // video at the pacing rate
    static constexpr size_t kMaxQueueBytes = 8u << 20;         // whatever the rate
    static constexpr int64_t kMinBitsPerSecond = 100'000;      // rates below are raised
    static constexpr size_t kMinBurstBytes = 2 * 1'500;        // two datagrams

    explicit Pacer(int64_t bitsPerSecond);

    void setRate(int64_t bitsPerSecond);
    int64_t rateBitsPerSecond() const { return rate_; }

    // Queues one packet. False when the queue overflowed: it was emptied of video and
    // resends (this packet included) and the next frame should be a keyframe.
    bool enqueue(PacedPacket packet, int64_t nowNs);

    // The packets the budget lets go at nowNs, in sending order.
    std::vector<PacedPacket> release(int64_t nowNs);

    // When release will next hand something out; nothing when the queue is empty.
    std::optional<int64_t> nextReleaseNs(int64_t nowNs) const;

    size_t queuedPackets() const;
    size_t queuedBytes() const { return queuedBytes_; }
    // How long the queue takes to drain at the current rate.
    int64_t queueDelayNs() const;
    uint64_t overflows() const { return overflows_; }
    // Queued packets dropped (overflow, or older than a newer keyframe).
    uint64_t dropped() const { return dropped_; }

    // Forgets everything queued (a new client).
    void clear();

  private:
    void refill(int64_t nowNs);
    int64_t burstBytes() const;
    void dropOlderThan(uint32_t frameId);
    void dropVideo();

    int64_t rate_;
    double tokens_ = 0;  // bytes; may go below zero by the last packet sent
    int64_t lastRefill_ = 0;
    bool haveRefill_ = false;
    std::deque<PacedPacket> queues_[3];
    size_t queuedBytes_ = 0;
    uint64_t overflows_ = 0;
    uint64_t dropped_ = 0;
};

}  // namespace ov
