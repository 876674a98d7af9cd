// Sending half of the transfer engine: offers, the window of pieces, acknowledgements, resent
// holes, rewinds and time-outs of outgoing transfers.
#include <algorithm>
#include <cstring>
#include <optional>

#include "transfer/transfer_engine_impl.hpp"

namespace ov {

// The ID is read before the move empties the argument's claim on it, and lastHeard starts now so
// that an offer nobody answers still times out. The pump then sends the offer at once.
void TransferEngine::Impl::startOutgoing(OutgoingTransfer transfer) {
    transfer.id = nextId++;
    transfer.lastHeard = clock();
    const uint32_t id = transfer.id;
    outgoing.insert_or_assign(id, std::move(transfer));
    pump();
}

TransferEngine::Impl::PieceResult TransferEngine::Impl::sendNextPiece(uint32_t id) {
    const auto it = outgoing.find(id);
    if (it == outgoing.end()) {
        return PieceResult::Blocked;
    }
    OutgoingTransfer& transfer = it->second;
    // The window is tested before the piece is added, so the last piece let out may carry the
    // bytes in flight past the limit by less than one piece.
    if (transfer.sent >= transfer.size ||
        transfer.sent - transfer.acknowledged >= transfer.flow.limit()) {
        return PieceResult::Blocked;
    }
    return sendPieceAt(id, transfer.sent, true);
}

// Sends the piece at offset, cut short at the end of the data. With advance false it is a resent
// hole: sent stays where it is, so new pieces go on from the same place.
TransferEngine::Impl::PieceResult TransferEngine::Impl::sendPieceAt(uint32_t id, uint64_t offset,
                                                                    bool advance) {
    const auto it = outgoing.find(id);
    if (it == outgoing.end() || offset >= it->second.size) {
        return PieceResult::Blocked;
    }
    OutgoingTransfer& transfer = it->second;
    // A send that re-enters the engine and sends again gets a packet of its own.
    const bool nestedSend = pieceInUse_;
    std::optional<Packet> own;
    Packet& packet = nestedSend ? own.emplace() : piece_;
    packet.type = static_cast<uint8_t>(PacketType::TransferData);
    const size_t length =
        static_cast<size_t>(std::min<uint64_t>(kTransferPiece, transfer.size - offset));
    packet.payload.resize(length);
    size_t got = length;
    if (transfer.kind == kTransferKindClipboard) {
        std::memcpy(packet.payload.data(), transfer.text.data() + offset, length);
    } else {
        got = transfer.file.readAt(offset, packet.payload.data(), length);
    }
    if (got == 0) {
        return PieceResult::Failed;
    }
    // A short read sends just the bytes obtained, and sent moves by that count, so the next piece
    // starts right behind them.
    packet.payload.resize(got);
    packet.transferId = id;
    packet.transferOffset = offset;
    // This state is updated before the send, because a send that re-enters the engine picks its
    // next piece from sent, and may even remove the transfer, after which the reference must not
    // be used.
    if (advance) {
        transfer.sent = offset + got;
    }
    transfer.flow.onSent(offset, got, clock());
    if (send) {
        pieceInUse_ = true;
        send(packet);
        // Restores the earlier value instead of false: a nested send must leave piece_ marked as
        // taken while the outer send is still using it.
        pieceInUse_ = nestedSend;
    }
    return PieceResult::Sent;
}

// Offers transfers that are not yet accepted and fills the window of those that are. upper_bound
// finds the next ID even when the current transfer was removed during its own send.
void TransferEngine::Impl::pump() {
    const int64_t now = clock();
    std::vector<uint32_t> failed;
    // Looked up by ID after every send: a send or callback may add or finish transfers.
    uint32_t id = 0;
    for (auto it = outgoing.begin(); it != outgoing.end(); it = outgoing.upper_bound(id)) {
        id = it->first;
        OutgoingTransfer& transfer = it->second;
        if (!transfer.accepted) {
            if (!transfer.offered || now - transfer.lastOffer > kOfferRepeat) {
                // False for the first offer and true from the second on, when an answer can no
                // longer be matched to one offer; onAck then takes no round trip from it.
                transfer.offerRepeated = transfer.offered;
                transfer.offered = true;
                transfer.lastOffer = now;
                Packet offer;
                offer.type = static_cast<uint8_t>(PacketType::TransferOffer);
                offer.transferId = id;
                offer.transferKind = transfer.kind;
                offer.transferSize = transfer.size;
                offer.transferName = transfer.name;
                if (send) {
                    send(offer);
                }
            }
        } else {
            PieceResult result;
            while ((result = sendNextPiece(id)) == PieceResult::Sent) {
            }
            if (result == PieceResult::Failed) {
                failed.push_back(id);
            }
        }
    }
    // Looked up again, since the callback for one failed transfer may already have removed
    // another.
    for (uint32_t failedId : failed) {
        const auto it = outgoing.find(failedId);
        if (it != outgoing.end()) {
            finishOutgoing(failedId, "Cannot read " + it->second.name);
        }
    }
}

// Takes the transfer out of the map before any callback runs, so a callback that re-enters no
// longer finds it and a second finish of the same ID does nothing. An empty error reports fileSent
// for files and nothing for other kinds.
void TransferEngine::Impl::finishOutgoing(uint32_t id, const std::string& error) {
    auto node = outgoing.extract(id);
    if (node.empty()) {
        return;
    }
    OutgoingTransfer transfer = std::move(node.mapped());
    transfer.file.close();
    if (!error.empty()) {
        if (callbacks.transferError) {
            callbacks.transferError(error);
        }
    } else if (transfer.kind == kTransferKindFile && callbacks.fileSent) {
        callbacks.fileSent(transfer.name);
    }
}

void TransferEngine::Impl::onAck(const Packet& packet) {
    const uint32_t id = packet.transferId;
    const auto it = outgoing.find(id);
    if (it == outgoing.end()) {
        return;
    }
    OutgoingTransfer& transfer = it->second;
    const int64_t now = clock();
    // Runs for the first answer only, as accepted is set right after it.
    if (!transfer.accepted && !transfer.offerRepeated) {
        transfer.flow.onAccepted(now - transfer.lastOffer);
    }
    transfer.accepted = true;
    std::optional<uint64_t> resend;
    if (packet.transferStatus == kTransferInProgress) {
        // Must come before acknowledged is raised below, because the flow is given both the old
        // and the new offset.
        resend = transfer.flow.onAck(transfer.acknowledged, packet.transferOffset, now);
    }
    bool reportProgress = false;
    // A repeated or late lower offset changes nothing here, not even lastHeard, so duplicates put
    // off neither the rewind nor the time-out.
    if (packet.transferOffset > transfer.acknowledged) {
        transfer.acknowledged = packet.transferOffset;
        transfer.lastHeard = now;
        if (transfer.kind == kTransferKindFile && callbacks.progress) {
            const int32_t tenth = transferTenth(transfer.acknowledged, transfer.size);
            // A tenth is reported once and skipped ones are not made up for: going from 2 to 5
            // gives one call. Tenth 10 is not reported here.
            if (tenth > transfer.progressTenth && tenth < 10) {
                transfer.progressTenth = tenth;
                reportProgress = true;
            }
        }
    }
    // After a rewind, an acknowledgement of earlier copies can pass sent. With sent back at 100
    // and 300 acknowledged, sent becomes 300; otherwise the unsigned sent - acknowledged would
    // wrap and block the window.
    transfer.sent = std::max(transfer.sent, transfer.acknowledged);
    // Copied because the progress callback may finish the transfer and leave the reference
    // dangling.
    const std::string name = transfer.name;
    const uint8_t kind = transfer.kind;
    const uint64_t acknowledged = transfer.acknowledged;
    const uint64_t size = transfer.size;
    if (reportProgress) {
        callbacks.progress(name, acknowledged, size, false);
    }
    if (packet.transferStatus == kTransferRefused) {
        // A refused clipboard passes an empty error and so ends without a report.
        finishOutgoing(id, kind == kTransferKindFile ? name + " was refused by the other side"
                                                     : std::string());
    } else if (packet.transferStatus != kTransferComplete && acknowledged < size) {
        // The hole first, then whatever the window lets out.
        if (resend && sendPieceAt(id, *resend, false) == PieceResult::Failed) {
            finishOutgoing(id, "Cannot read " + name);
            return;
        }
        pump();
    } else {
        // Reached on the complete status or once all bytes are acknowledged. An empty transfer
        // gets here on its first answer that is no refusal, as 0 < 0 is false.
        finishOutgoing(id, std::string());
    }
}

// Time-outs are collected first, since finishing one erases from the map being walked. A rewind
// only moves sent back; the pieces leave at a later pump.
void TransferEngine::Impl::serviceOutgoing() {
    const int64_t now = clock();
    std::vector<uint32_t> timedOut;
    for (auto& [id, transfer] : outgoing) {
        if (now - transfer.lastHeard > kTransferTimeout) {
            timedOut.push_back(id);
        } else if (transfer.accepted && transfer.acknowledged < transfer.sent &&
                   now - std::max(transfer.lastHeard, transfer.lastRewind) > kRewindAfter) {
            // Go-back-N: resend everything from the first unacknowledged byte.
            transfer.sent = transfer.acknowledged;
            // Spaces rewinds by kRewindAfter while nothing new is acknowledged. lastHeard is left
            // alone, so rewinding does not delay the time-out.
            transfer.lastRewind = now;
            transfer.flow.onRewind();
        }
    }
    for (uint32_t id : timedOut) {
        const auto it = outgoing.find(id);
        if (it != outgoing.end()) {
            const std::string& name = it->second.name;
            const std::string error = (name.empty() ? std::string("Clipboard") : name) +
                                      ": the other side stopped answering";
            finishOutgoing(id, error);
        }
    }
}

}  // namespace ov
