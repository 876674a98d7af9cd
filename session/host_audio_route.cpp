// The current client's sound: its AudioRequest goes to the application, and the audio
// thread's packets go to the pacer's audio class, ahead of video and resends and counted in
// the pacing rate. Audio is never kept for retransmission: a late frame is useless to the
// jitter buffer, and the viewer conceals a lost one.
#include "session/host_session_impl.hpp"

namespace ov {

void HostSession::sendAudio(Bytes packet) {
    auto shared = std::make_shared<Bytes>(std::move(packet));
    impl_->loop->post(guarded(impl_, [shared](Impl& me) { me.queueAudio(std::move(*shared)); }));
}

void HostSession::Impl::onAudioRequest(uint8_t audioCodecs) {
    audioClient = audioCodecs ? currentClient : std::nullopt;
    if (callbacks.onAudioRequest)
        callbacks.onAudioRequest(audioCodecs);
}

void HostSession::Impl::queueAudio(Bytes packet) {
    // The audio thread may still be sending for a client that just left or muted.
    if (!audioClient || audioClient != currentClient || admittedClient() == nullptr)
        return;
    const int64_t now = wireClockNs();
    if (!congestion.controller)
        congestion.reset(now, false);
    congestion.audioQueued(now, sealedSize(packet.size()));
    PacedPacket paced;
    paced.packetClass = PacketClass::Audio;
    paced.bytes = std::move(packet);
    if (!congestion.pacer.enqueue(std::move(paced), now)) {
        // The video waiting behind was dropped (the audio stays): the decoder needs a
        // keyframe, as when video overflows.
        congestion.controller->onPacerOverflow(now);
        if (callbacks.onKeyframeRequest)
            callbacks.onKeyframeRequest();
        applyRate();
    }
    pace();
}

}  // namespace ov
