#include "session/video_receiver.hpp"

#include "wire/decode_error.hpp"

namespace ov {

VideoReceiver::VideoReceiver(Sinks sinks)
    : sinks_(std::move(sinks)), assembler_(std::make_unique<FrameAssembler>()) {}

void VideoReceiver::add(const VideoHeader& header, std::span<const uint8_t> payload, uint64_t now,
                        uint64_t smoothedRtt) {
    for (const AssembledFrame& f : assembler_->add(header, payload, now))
        deliver(f, now, smoothedRtt);
    sendNacks(assembler_->nackLost(now, smoothedRtt));
}

void VideoReceiver::sendNacks(const std::vector<NackEntry>& nacks) {
    if (sinks_.nack)
        for (const NackEntry& n : nacks)
            sinks_.nack(n);
}

void VideoReceiver::service(uint64_t now, uint64_t smoothedRtt) {
    TickResult r = assembler_->tick(now, smoothedRtt);
    for (const AssembledFrame& f : r.frames)
        deliver(f, now, smoothedRtt);
    sendNacks(r.nacks);
    sendNacks(assembler_->nackLost(now, smoothedRtt));
    if (r.keyframeRequest)
        requestKeyframe(now, smoothedRtt);
}

void VideoReceiver::decoderFailed(uint64_t now, uint64_t smoothedRtt) {
    gate_.requireKeyframe();
    requestKeyframe(now, smoothedRtt);
}

void VideoReceiver::restart() {
    const RepairCounters c = counters();
    earlier_ = c;
    assembler_ = std::make_unique<FrameAssembler>();
    gate_.requireKeyframe();
}

RepairCounters VideoReceiver::counters() const {
    return {earlier_.repaired + assembler_->repaired(),
            earlier_.nacksRequested + assembler_->nacksRequested(),
            earlier_.framesDropped + assembler_->framesDropped(),
            earlier_.giveUps + assembler_->giveUps()};
}

void VideoReceiver::deliver(const AssembledFrame& frame, uint64_t now, uint64_t smoothedRtt) {
    if (!gate_.admit(frame.header.frameId, frame.header.keyframe)) {
        requestKeyframe(now, smoothedRtt);
        return;
    }
    EncodedFrame encoded;
    try {
        encoded = parseFrame(frame.payload);
    } catch (const DecodeError&) {
        return;  // bytes that do not parse are dropped without a word
    }
    if (sinks_.frame && !sinks_.frame(frame, encoded)) {
        gate_.requireKeyframe();
        requestKeyframe(now, smoothedRtt);
    }
}

void VideoReceiver::requestKeyframe(uint64_t now, uint64_t smoothedRtt) {
    if (limiter_.allow(now, smoothedRtt) && sinks_.keyframeRequest)
        sinks_.keyframeRequest();
}

}  // namespace ov
