/*
 * Gathers the answers to one received batch and sends them with a single call. add() queues a span
 * by pointer if it lies wholly inside the receive buffers and otherwise copies its bytes; flush()
 * resolves both kinds in queue order.
 */
#include "servers/rendezvous/datagram_outbox.hpp"

namespace ov {

DatagramOutbox::DatagramOutbox(const uint8_t* receiveBegin, const uint8_t* receiveEnd)
    : receiveBegin_(receiveBegin), receiveEnd_(receiveEnd) {}

void DatagramOutbox::add(const Endpoint& to, std::span<const uint8_t> bytes) {
    const uint8_t* data = bytes.data();
    if (data != nullptr && data >= receiveBegin_ && data + bytes.size() <= receiveEnd_) {
        queued_.push_back(Queued{to, data, 0, bytes.size()});
        return;
    }
    // The offset is read before the insert: after one 20-byte copy, the next starts at 20.
    queued_.push_back(Queued{to, nullptr, copies_.size(), bytes.size()});
    copies_.insert(copies_.end(), bytes.begin(), bytes.end());
}

size_t DatagramOutbox::flush(const UdpSocket& socket) {
    // Pointers into copies_ are taken only now: it may have moved while it grew.
    batch_.clear();
    for (const Queued& q : queued_) {
        const uint8_t* data = q.received != nullptr ? q.received : copies_.data() + q.offset;
        batch_.push_back(OutgoingDatagram{q.to, data, q.size});
    }
    const size_t sent = batch_.empty() ? 0 : socket.sendBatch(batch_);
    queued_.clear();
    copies_.clear();
    return sent;
}

}  // namespace ov
