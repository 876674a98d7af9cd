/*
 * Sends copies of a STUN request and keeps the mapped endpoint from an answer that matches the
 * latest send.
 */
#include "session/stun_probe.hpp"

namespace ov {

void StunProbe::setServer(const Endpoint& server) {
    server_ = server;
}

void StunProbe::send(const EventLoop& loop, int count) {
    if (!server_)
        return;
    const StunRequest request = makeStunRequest();
    // Replaces the earlier ID, so answers to a previous send stop matching.
    transaction_ = request.transactionId;
    for (int i = 0; i < count; ++i)
        loop.send(*server_, request.bytes);
}

bool StunProbe::onAnswer(std::span<const uint8_t> datagram) {
    const std::optional<Endpoint> mapped =
        parseStunResponse(datagram.data(), datagram.size(), transaction_);
    if (!mapped || public_ == mapped)
        return false;
    public_ = mapped;
    return true;
}

}  // namespace ov
