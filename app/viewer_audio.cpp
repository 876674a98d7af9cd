#include "app/viewer_audio.hpp"

namespace ov {

ViewerAudio::ViewerAudio(Config config, Log log)
    : config_(std::move(config)),
      log_(std::move(log)),
      receiver_(createAudioDecoder, log_),
      muted_(config_.muted) {
    if (!config_.enabled || !config_.openPlayback || config_.codecs == 0)
        return;
    try {
        playback_ = config_.openPlayback([this](std::span<float> out, int64_t nowNs) {
            receiver_.fill(out, nowNs, outputDelayNs_.load());
            if (muted_)
                std::fill(out.begin(), out.end(), 0.0f);
        });
        outputDelayNs_ = playback_->outputDelayNs();
    } catch (const AudioDeviceError& e) {
        if (log_)
            log_(std::string("audio: no output device (") + e.what() +
                 "); the session goes on without sound");
    }
}

ViewerAudio::~ViewerAudio() {
    playback_.reset();  // the device's thread stops before the receiver goes
}

uint8_t ViewerAudio::requestMask() const {
    return playback_ && !muted_ ? config_.codecs : 0;
}

uint8_t ViewerAudio::setMuted(bool muted) {
    muted_ = muted;
    return requestMask();
}

void ViewerAudio::onPacket(const Packet& packet, int64_t nowNs, int64_t hostMinusLocalNs) {
    if (!playback_)
        return;
    receiver_.setClockOffset(hostMinusLocalNs);
    receiver_.onPacket(packet, nowNs);
}

void ViewerAudio::videoPresented(int64_t delayNs) {
    // A frame stuck for seconds (a stall, a keyframe wait) says nothing about the delay to
    // keep; the jitter buffer caps what it follows anyway.
    if (delayNs <= 0 || delayNs > JitterBuffer::kMaxDelayNs)
        return;
    videoDelayNs_ = videoDelayNs_ == 0
                        ? double(delayNs)
                        : videoDelayNs_ + (double(delayNs) - videoDelayNs_) * kVideoDelaySmoothing;
    receiver_.setVideoDelay(int64_t(videoDelayNs_));
}

}  // namespace ov
