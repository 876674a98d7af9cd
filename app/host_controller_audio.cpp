// The host controller's sound: a HostAudio that streams this machine's sound to the client
// that asks for it, through the session's pacer.
#include "app/host_controller.hpp"
#include "audio/audio_codec.hpp"

std::unique_ptr<ov::HostAudio> HostController::makeAudio(bool share) {
    ov::HostAudio::Config c;
    c.share = share;
    c.codecs = ov::audioCodecsAvailable();
    c.openCapture = platform_.openAudioCapture;
    return std::make_unique<ov::HostAudio>(
        c, [this](ov::Bytes packet) { session_->sendAudio(std::move(packet)); },
        [this](const std::string& line) { debug(line); });
}

void HostController::setShareAudio(bool share) {
    audio_->setShare(share);
}

bool HostController::shareAudio() const {
    return audio_->share();
}
