// Video to the current client and the answers to its NACKs.

#include "session/host_session_impl.hpp"

namespace ov {

void HostSession::Impl::sendFrameNow(uint32_t frameIndex, std::vector<IndexedPacket>& packets) {
    const PeerEntry* client = admittedClient();
    if (client == nullptr)
        return;
    for (IndexedPacket& packet : packets) {
        sendSealed(*client, packet.bytes);
        retransmit.put(frameIndex, packet.index, std::move(packet.bytes));
    }
    retransmit.finishFrame(frameIndex);
}

void HostSession::Impl::onNack(const PeerEntry& peer, const Packet& nack) {
    // Stored fragments are sealed afresh: a resend carries a new sequence number.
    retransmit.forEachRequested(
        nack.nackFrame, nack.missing,
        [&](std::span<const uint8_t> fragment) { sendSealed(peer, fragment); });
}

}  // namespace ov
