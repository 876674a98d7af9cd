// The viewer's sound: a ViewerAudio between the session's audio packets and the default
// output, muted from the window's menu.
#include <chrono>
#include <cstdio>
#include <thread>

#include "app/viewer_core.hpp"
#include "audio/audio_codec.hpp"
#include "base/steady_clock.hpp"

void ViewerCore::startAudio(ov::ClientSession::Config& session,
                            ov::ClientSession::Callbacks& callbacks) {
    ov::ViewerAudio::Config c;
    c.enabled = config_.audio && static_cast<bool>(platform_.openPlayback);
    c.codecs = ov::audioCodecsAvailable();
    c.openPlayback = platform_.openPlayback;
    c.muted = config_.audioMuted;
    // Runs on the device's opening thread, which stopAudio joins before the session goes.
    c.deviceFailed = [this] {
        if (session_)
            session_->setAudioCodecs(0);
    };
    audio_ = std::make_unique<ov::ViewerAudio>(c, notices_.log);
    session.audioCodecs = audio_->requestMask();
    callbacks.onAudio = [this](const ov::Packet& packet, int64_t hostMinusLocalNs) {
        audio_->onPacket(packet, ov::steadyNowNs(), hostMinusLocalNs);
    };
}

// The decode thread: a picture far ahead of its sound waits (a little; a stop wakes the
// queue, not this, so the wait stays short).
void ViewerCore::holdForSound(uint64_t captureTime) {
    if (!audio_)
        return;
    const int64_t hold = audio_->videoHoldNs(captureTime, ov::steadyNowNs());
    if (hold > 0)
        std::this_thread::sleep_for(std::chrono::nanoseconds(hold));
}

void ViewerCore::setAudioMuted(bool muted) {
    if (!audio_)
        return;
    const uint8_t mask = audio_->setMuted(muted);
    if (session_)
        session_->setAudioCodecs(mask);
}

bool ViewerCore::audioMuted() const {
    return audio_ ? audio_->muted() : config_.audioMuted;
}

ov::AudioReceiver::Stats ViewerCore::audioStats() const {
    return audio_ ? audio_->stats() : ov::AudioReceiver::Stats{};
}

std::string ViewerCore::audioSummary() const {
    if (!audio_)
        return {};
    const ov::AudioReceiver::Stats s = audio_->stats();
    if (s.jitter.playedSamples == 0)
        return {};
    char line[256];
    std::snprintf(line, sizeof line,
                  "Audio: %s, capture to speaker p50 %.1f ms, p95 %.1f ms; video %.1f ms; "
                  "%llu frames, %llu concealed",
                  ov::audioCodecName(audio_->codec()), double(s.delayP50Ns) / 1e6,
                  double(s.delayP95Ns) / 1e6, double(audio_->videoDelayNs()) / 1e6,
                  static_cast<unsigned long long>(s.framesDecoded + s.framesConcealed),
                  static_cast<unsigned long long>(s.framesConcealed));
    return line;
}
