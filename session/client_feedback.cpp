// The client's part in rate control: every sealed datagram of the host is recorded with its
// sequence number and arrival time and reported back in ReceiverReport packets; the host's
// RateStatus goes into the statistics line.

#include "congestion/wire_clock.hpp"
#include "crypto/secure_channel.hpp"
#include "session/client_session_impl.hpp"
#include "wire/decode_error.hpp"
#include "wire/rate_feedback.hpp"

namespace ov {

void ClientSession::Impl::recordArrival(const uint8_t* data, size_t size) {
    if (state != ClientState::Connected || size < kSealedHeaderSize)
        return;
    const uint64_t sequence = loadBigEndian64(data + kHeaderSize);
    if (auto full = reports.onDatagram(sequence, size, wireClockNs()))
        sendPacketBytes(encodeReceiverReport(*full));
}

void ClientSession::Impl::sendDueReport() {
    if (auto due = reports.takeDue(wireClockNs()))
        sendPacketBytes(encodeReceiverReport(*due));
}

void ClientSession::Impl::sendPacketBytes(std::span<const uint8_t> plain) const {
    if (state == ClientState::Connected && channel && hostPath)
        sendOn(*hostPath, sealPacket(*channel, plain));
}

bool ClientSession::Impl::onRateStatus(std::span<const uint8_t> plain) {
    if (peekPacketType(plain) != kRateStatusType)
        return false;
    try {
        const RateStatus status = decodeRateStatus(plain);
        stats.setHostRate(status.targetBitsPerSecond, status.estimateBitsPerSecond);
    } catch (const DecodeError&) {
    }
    return true;
}

}  // namespace ov
