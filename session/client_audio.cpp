// The viewer's request for the host's sound: AudioRequest with the codecs it plays, sent with
// each ClientReady (it travels unreliably) and at once when the mask changes (mute).
#include "session/client_session_impl.hpp"
#include "session/session_packet.hpp"

namespace ov {

void ClientSession::Impl::sendAudioRequest() const {
    // Until the viewer changes it, the configured mask holds; a viewer that never asked
    // sends nothing, as a base-protocol client does.
    const uint8_t mask = audioAsked ? audioCodecs : config.audioCodecs;
    if (!audioAsked && mask == 0)
        return;
    Packet p = packetOf(PacketType::AudioRequest);
    p.audioCodecs = mask;
    sendIfConnected(p);
}

void ClientSession::setAudioCodecs(uint8_t audioCodecs) {
    impl_->loop.post(guarded(impl_, [audioCodecs](Impl& me) {
        me.audioCodecs = audioCodecs;
        me.audioAsked = true;
        me.sendAudioRequest();
    }));
}

}  // namespace ov
