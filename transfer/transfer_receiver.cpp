// Receiving half of the transfer engine: offers, pieces in any order, acknowledgements,
// completion and refusal of incoming transfers.
#include <cstring>

#include "transfer/file_path.hpp"
#include "transfer/transfer_engine_impl.hpp"
#include "transfer/transfer_name.hpp"

namespace ov {
namespace {

// Creates the file at path, or beside it as "name (n).ext" when the name is taken; path
// becomes the one created.
TransferFile createTarget(std::string& path) {
    const std::string wanted = path;
    for (unsigned n = 0; n <= kMaxNumberedNames; ++n) {
        const std::string candidate = n == 0 ? wanted : numberedTransferPath(wanted, n);
        bool exists = false;
        TransferFile file = TransferFile::createNew(candidate, exists);
        if (file) {
            path = candidate;
            return file;
        }
        if (!exists) {
            break;
        }
    }
    return {};
}

}  // namespace

void TransferEngine::Impl::recordFinished(uint32_t id, uint8_t status) {
    finished[id] = status;
    // Starting afresh bounds the map; late packets of forgotten transfers meet no answer.
    if (finished.size() > kMaxFinishedTransfers) {
        finished.clear();
    }
}

void TransferEngine::Impl::refuse(uint32_t id) {
    recordFinished(id, kTransferRefused);
    sendAck(id, 0, kTransferRefused);
}

void TransferEngine::Impl::reportError(const std::string& error) {
    if (callbacks.transferError) {
        callbacks.transferError(error);
    }
}

void TransferEngine::Impl::failIncoming(uint32_t id, const std::string& error) {
    auto node = incoming.extract(id);
    if (node.empty()) {
        return;
    }
    IncomingTransfer& transfer = node.mapped();
    transfer.file.close();
    removePath(transfer.path);
    refuse(id);
    reportError(error);
}

void TransferEngine::Impl::acknowledge(uint32_t id, IncomingTransfer& transfer, int64_t now) {
    transfer.unacknowledged = 0;
    transfer.lastAcknowledgement = now;
    sendAck(id, transfer.ranges.received(), kTransferInProgress);
}

void TransferEngine::Impl::complete(uint32_t id) {
    const auto it = incoming.find(id);
    if (it == incoming.end()) {
        return;
    }
    // Only a file whose every byte reached the disk counts as received.
    if (it->second.kind == kTransferKindFile && !it->second.file.close()) {
        failIncoming(id, "Cannot write " + it->second.path);
        return;
    }
    IncomingTransfer transfer = std::move(incoming.extract(it).mapped());
    recordFinished(id, kTransferComplete);
    sendAck(id, transfer.size, kTransferComplete);
    if (transfer.kind == kTransferKindClipboard) {
        // Remembered so that a later sendText of the same text does not echo it back.
        lastClipboardText = transfer.text;
        if (callbacks.clipboardReceived) {
            callbacks.clipboardReceived(transfer.text);
        }
    } else {
        if (callbacks.fileReceived) {
            callbacks.fileReceived(transfer.path);
        }
    }
}

void TransferEngine::Impl::onOffer(const Packet& packet) {
    const uint32_t id = packet.transferId;
    const uint8_t kind = packet.transferKind;
    if (kind != kTransferKindClipboard && kind != kTransferKindFile) {
        return;
    }
    if (const auto done = finished.find(id); done != finished.end()) {
        sendAck(id, packet.transferSize, done->second);
        return;
    }
    if (const auto active = incoming.find(id); active != incoming.end()) {
        acknowledge(id, active->second, clock());
        return;
    }
    if (incoming.size() >= kMaxIncomingTransfers) {
        return;
    }
    IncomingTransfer transfer;
    transfer.kind = kind;
    transfer.size = packet.transferSize;
    transfer.name = sanitizeTransferName(packet.transferName);
    if (kind == kTransferKindFile) {
        if (!callbacks.incomingFile) {
            refuse(id);
            return;
        }
        transfer.path = callbacks.incomingFile(transfer.name, transfer.size);
        if (transfer.path.empty()) {
            refuse(id);
            return;
        }
        if (const auto space = freeSpaceFor(transfer.path); space && transfer.size > *space) {
            refuse(id);
            reportError("Not enough free space for " + transfer.name);
            return;
        }
        transfer.file = WriteBehind(createTarget(transfer.path));
        if (!transfer.file) {
            refuse(id);
            return;
        }
    } else {
        if (transfer.size > kMaxClipboardBytes) {
            refuse(id);
            return;
        }
        transfer.text.assign(static_cast<size_t>(transfer.size), '\0');
    }
    const uint64_t size = transfer.size;
    const auto [it, inserted] = incoming.try_emplace(id, std::move(transfer));
    if (!inserted) {
        // The incomingFile callback re-entered with this very offer: that call's file stands,
        // and the one created here goes.
        if (transfer.kind == kTransferKindFile) {
            transfer.file.close();
            removePath(transfer.path);
        }
        return;
    }
    if (size == 0) {
        complete(id);
    } else {
        acknowledge(id, it->second, clock());
    }
}

void TransferEngine::Impl::onData(const Packet& packet) {
    const uint32_t id = packet.transferId;
    const uint64_t offset = packet.transferOffset;
    const uint64_t length = packet.payload.size();
    const auto it = incoming.find(id);
    if (it == incoming.end()) {
        if (const auto done = finished.find(id); done != finished.end()) {
            sendAck(id, offset + length, done->second);
        }
        return;
    }
    IncomingTransfer& transfer = it->second;
    // Written in this order, offset + length cannot wrap: nothing lands beyond the size.
    if (length == 0 || offset > transfer.size || length > transfer.size - offset) {
        return;
    }
    const uint64_t end = offset + length;
    if (transfer.ranges.covers(offset, end) || !transfer.ranges.admits(offset, end)) {
        return;
    }
    if (transfer.kind == kTransferKindClipboard) {
        std::memcpy(transfer.text.data() + offset, packet.payload.data(), length);
    } else if (!transfer.file.writeAt(offset, packet.payload.data(), length)) {
        // A full disk or a size limit does not go away by itself: the file cannot arrive.
        failIncoming(id, "Cannot write " + transfer.path);
        return;
    }
    const uint64_t before = transfer.ranges.received();
    transfer.ranges.add(offset, end);
    const uint64_t received = transfer.ranges.received();
    if (received == transfer.size) {
        complete(id);
        return;
    }
    // A piece that filled a hole moved the prefix past itself: said at once, so that the
    // sender hears of the next hole a round trip sooner instead of at the next count.
    const bool filledHole = offset == before && received > end;
    const bool acknowledgeNow = ++transfer.unacknowledged >= kAckEveryPieces || filledHole;
    bool reportProgress = false;
    if (transfer.kind == kTransferKindFile && callbacks.progress) {
        const int32_t tenth = transferTenth(received, transfer.size);
        if (tenth > transfer.progressTenth) {
            transfer.progressTenth = tenth;
            reportProgress = true;
        }
    }
    const std::string name = reportProgress ? transfer.name : std::string();
    const uint64_t size = transfer.size;
    if (acknowledgeNow) {
        acknowledge(id, transfer, clock());
    }
    if (reportProgress) {
        callbacks.progress(name, received, size, true);
    }
}

void TransferEngine::Impl::serviceIncoming() {
    const int64_t now = clock();
    uint32_t id = 0;
    for (auto it = incoming.begin(); it != incoming.end(); it = incoming.upper_bound(id)) {
        id = it->first;
        if (now - it->second.lastAcknowledgement > kAckInterval) {
            acknowledge(id, it->second, now);
        }
    }
}

void TransferEngine::Impl::dropIncoming() {
    auto dropped = std::move(incoming);
    incoming.clear();
    for (auto& [id, transfer] : dropped) {
        if (transfer.kind == kTransferKindFile) {
            transfer.file.close();
            removePath(transfer.path);
        }
    }
}

}  // namespace ov
