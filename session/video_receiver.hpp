#pragma once
// The client's video path between the sealed channel and the viewer: the frame assembler,
// the decode gate and the rate-limited keyframe requests. The session feeds it fragments
// and runs its service every millisecond while connected; it answers through three sinks.
//
// Loop thread only; times are steady-clock nanoseconds passed in.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "session/decode_gate.hpp"
#include "session/session_stats.hpp"
#include "wire/frame_assembler.hpp"
#include "wire/video_frame.hpp"

namespace ov {

// Often enough that a tail loss or a quick retry waits little past its time.
constexpr int64_t kVideoServiceInterval = 1'000'000;

class VideoReceiver {
  public:
    struct Sinks {
        std::function<void(const NackEntry&)> nack;
        // A keyframe request that passed the rate limit.
        std::function<void()> keyframeRequest;
        // A frame the gate let through, parsed; false when the consumer could not take it.
        std::function<bool(const AssembledFrame&, const EncodedFrame&)> frame;
    };

    explicit VideoReceiver(Sinks sinks);

    // One decoded VideoFragment.
    void add(const VideoHeader& header, std::span<const uint8_t> payload, uint64_t now,
             uint64_t smoothedRtt);
    // The periodic service: deliveries, NACKs and the assembler's keyframe wish.
    void service(uint64_t now, uint64_t smoothedRtt);
    // The decoder lost the chain: wait for a keyframe and ask for one (rate-limited).
    void decoderFailed(uint64_t now, uint64_t smoothedRtt);
    // A new connection attempt. The host numbers the frames of every admission from 0 again,
    // so the assembler starts afresh (its counters carry on) and the gate waits for a keyframe.
    void restart();

    // The assembler's counters over the whole session.
    RepairCounters counters() const;
    const FrameAssembler& assembler() const { return *assembler_; }
    const DecodeGate& gate() const { return gate_; }

  private:
    void deliver(const AssembledFrame& frame, uint64_t now, uint64_t smoothedRtt);
    void requestKeyframe(uint64_t now, uint64_t smoothedRtt);
    void sendNacks(const std::vector<NackEntry>& nacks);

    Sinks sinks_;
    std::unique_ptr<FrameAssembler> assembler_;
    RepairCounters earlier_;  // of the assemblers of earlier attempts
    DecodeGate gate_;
    KeyframeRequestLimiter limiter_;
};

}  // namespace ov
