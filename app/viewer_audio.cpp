#include "app/viewer_audio.hpp"

#include <algorithm>

namespace ov {

ViewerAudio::ViewerAudio(Config config, Log log)
    : config_(std::move(config)),
      log_(std::move(log)),
      receiver_(createAudioDecoder, log_),
      muted_(config_.muted),
      usable_(config_.enabled && config_.openPlayback && config_.codecs != 0) {}

ViewerAudio::~ViewerAudio() {
    stopDevice();  // the device's thread stops before the receiver goes
}

void ViewerAudio::stopDevice() {
    if (opener_.joinable())
        opener_.join();
    std::lock_guard lock(deviceMutex_);
    open_ = false;
    playback_.reset();
}

void ViewerAudio::openDevice() {
    std::unique_ptr<AudioPlayback> playback;
    try {
        playback = config_.openPlayback([this](std::span<float> out, int64_t nowNs) {
            receiver_.fill(out, nowNs, outputDelayNs_.load());
            if (muted_)
                std::fill(out.begin(), out.end(), 0.0f);
        });
        outputDelayNs_ = playback->outputDelayNs();
    } catch (const AudioDeviceError& e) {
        usable_ = false;
        if (log_)
            log_(std::string("audio: no output device (") + e.what() +
                 "); the session goes on without sound");
        if (config_.deviceFailed)
            config_.deviceFailed();
        return;
    }
    std::lock_guard lock(deviceMutex_);
    playback_ = std::move(playback);
    open_ = true;
}

uint8_t ViewerAudio::requestMask() const {
    return usable_ && !muted_ ? config_.codecs : 0;
}

uint8_t ViewerAudio::setMuted(bool muted) {
    muted_ = muted;
    return requestMask();
}

void ViewerAudio::onPacket(const Packet& packet, int64_t nowNs, int64_t hostMinusLocalNs) {
    if (!usable_)
        return;
    // The device opens with the host's first sound, on a thread of its own (opening takes a
    // while, and a viewer whose host sends none never touches the sound system).
    if (!openStarted_) {
        openStarted_ = true;
        opener_ = std::thread([this] { openDevice(); });
    }
    offsetNs_ = hostMinusLocalNs;
    receiver_.setClockOffset(hostMinusLocalNs);
    if (packet.type != uint8_t(PacketType::AudioFormat)) {
        receiver_.onPacket(packet, nowNs);
        return;
    }
    const uint64_t streams = receiver_.stats().streams;
    receiver_.onPacket(packet, nowNs);
    if (receiver_.stats().streams != streams)
        codec_ = packet.audioFormat.codec;  // a stream it took
}

int64_t ViewerAudio::videoHoldNs(uint64_t captureTime, int64_t nowNs) const {
    if (!open_ || muted_)
        return 0;
    const int64_t soundDelay = receiver_.playingDelayNs();
    if (soundDelay <= 0)
        return 0;
    // Unsigned, as on the wire: times from a hostile host wrap instead of overflowing.
    const int64_t shownAfter = int64_t(uint64_t(nowNs) + uint64_t(offsetNs_.load()) - captureTime);
    const int64_t wait = soundDelay - kMaxVideoLeadNs - std::max(shownAfter, -kMaxVideoHoldNs);
    return std::clamp(wait, int64_t(0), kMaxVideoHoldNs);
}

void ViewerAudio::videoPresented(uint64_t captureTime, int64_t presentedNs) {
    const int64_t delayNs =
        int64_t(uint64_t(presentedNs) + uint64_t(offsetNs_.load()) - captureTime);
    // A frame stuck for seconds (a stall, a keyframe wait) says nothing about the delay to
    // keep; the jitter buffer caps what it follows anyway.
    if (delayNs <= 0 || delayNs > JitterBuffer::kMaxDelayNs)
        return;
    const double before = videoDelayNs_.load();
    const double now =
        before == 0 ? double(delayNs) : before + (double(delayNs) - before) * kVideoDelaySmoothing;
    videoDelayNs_ = now;
    receiver_.setVideoDelay(int64_t(now));
}

}  // namespace ov
