/*
 * Keeps at most one audio streamer in step with two inputs, the client's codec mask and the share
 * setting. Each change of either is stored under the mutex and passed to update(), which picks the
 * codec and keeps, stops or replaces the streamer. The mask outlives a sharing pause, so turning
 * sharing on again resumes sound without a new request.
 */
#include "app/host_audio.hpp"

#include "audio/audio_codec.hpp"

namespace ov {

HostAudio::HostAudio(Config config, AudioStreamer::Send send, AudioStreamer::Log log)
    : config_(std::move(config)), send_(std::move(send)), log_(std::move(log)) {}

HostAudio::~HostAudio() {
    std::lock_guard lock(mutex_);
    streamer_.reset();
}

void HostAudio::clientAsked(uint8_t clientMask) {
    std::lock_guard lock(mutex_);
    if (clientMask == clientMask_)
        return;  // the request repeats every second; a thread that ended stays ended
    clientMask_ = clientMask;
    update();
}

void HostAudio::clientGone() {
    std::lock_guard lock(mutex_);
    clientMask_ = 0;
    update();
}

void HostAudio::setShare(bool share) {
    std::lock_guard lock(mutex_);
    if (share == config_.share)
        return;
    config_.share = share;
    if (log_)
        log_(share ? "audio: sharing this machine's sound" : "audio: sound sharing turned off");
    update();
}

bool HostAudio::share() const {
    std::lock_guard lock(mutex_);
    return config_.share;
}

uint8_t HostAudio::streamingCodec() const {
    std::lock_guard lock(mutex_);
    // A streamer whose thread ended by itself still exists with codec_ set, so running() decides.
    return streamer_ && streamer_->running() ? codec_ : 0;
}

void HostAudio::update() {
    const uint8_t codec =
        config_.share && config_.openCapture ? chooseAudioCodec(clientMask_, config_.codecs) : 0;
    if (streamer_ && codec == codec_ && streamer_->running())
        return;
    // The old streamer goes before its successor is built, so two never send at once.
    streamer_.reset();
    codec_ = codec;
    if (codec == 0) {
        // A muted or departed client has mask 0 and is no codec mismatch, so nothing is logged for
        // it.
        if (clientMask_ != 0 && config_.share && log_)
            log_("audio: no codec in common with the viewer; the session goes on without sound");
        return;
    }
    streamer_ = std::make_unique<AudioStreamer>(config_.openCapture, codec, ++stream_, send_, log_);
}

}  // namespace ov
