// Video to the current client and the answers to its NACKs.

#include "session/host_session_impl.hpp"

namespace ov {

void HostSession::Impl::sendFrameNow(uint32_t frameIndex, std::vector<IndexedPacket>& packets) {
    const PeerEntry* client = admittedClient();
    if (client == nullptr)
        return;
    queueVideo(frameIndex, packets);
}

void HostSession::Impl::onNack(const Packet& nack) {
    // Stored fragments are sealed afresh as they leave the pacer: a resend carries a new
    // sequence number.
    size_t resent = 0;
    retransmit.forEachRequested(nack.nackFrame, nack.missing,
                                [&](std::span<const uint8_t> fragment) {
                                    queueResend(nack.nackFrame, fragment);
                                    ++resent;
                                });
    congestionResendRequest(resent);
    pace();
}

}  // namespace ov
