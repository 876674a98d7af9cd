/*
 * Checks what the application asks to send, turns it into an OutgoingTransfer and routes each
 * incoming transfer packet to its handler in the private Impl. Text, paths and descriptors all end
 * in startOutgoing(), files by way of startFile(), which turns away a handle that is not open. The
 * owner has to call service() regularly: it runs the outgoing timers between two passes of pump(),
 * then the incoming ones. The last clipboard text is kept in Impl beyond its own transfer, which
 * is how a repeat is recognised.
 */
#include "transfer/transfer_engine.hpp"

#include <filesystem>

#include "transfer/transfer_engine_impl.hpp"
#include "transfer/transfer_name.hpp"

namespace ov {
namespace {

// POSIX opens a folder for reading like a file; it has no bytes to send.
bool isDirectory(const std::string& path) {
    // The error_code overload returns false on failure instead of throwing, so a path that cannot
    // be examined counts as no folder. Going through u8string has the bytes read as UTF-8 whatever
    // the platform's narrow encoding.
    std::error_code ignored;
    return std::filesystem::is_directory(std::u8string(path.begin(), path.end()), ignored);
}

}  // namespace

TransferEngine::Impl::Impl(SendFunction sendFunction, Callbacks callbackSlots, Clock steadyClock,
                           uint64_t idDraw)
    : send(std::move(sendFunction)),
      callbacks(std::move(callbackSlots)),
      clock(std::move(steadyClock)),
      nextId(firstTransferId(idDraw)) {
    // Set once, because this one packet is reused for each TransferData.
    piece_.type = static_cast<uint8_t>(PacketType::TransferData);
}

bool TransferEngine::Impl::startFile(TransferFile file, std::string name, uint64_t size,
                                     const std::string& shownOnError) {
    if (!file) {
        if (callbacks.transferError) {
            callbacks.transferError("Cannot read " + shownOnError);
        }
        return false;
    }
    OutgoingTransfer transfer;
    transfer.kind = kTransferKindFile;
    transfer.name = std::move(name);
    transfer.size = size;
    transfer.file = ReadAhead(std::move(file));
    startOutgoing(std::move(transfer));
    return true;
}

void TransferEngine::Impl::sendAck(uint32_t id, uint64_t bytes, uint8_t status) {
    Packet ack;
    ack.type = static_cast<uint8_t>(PacketType::TransferAck);
    ack.transferId = id;
    ack.transferOffset = bytes;
    ack.transferStatus = status;
    if (send) {
        send(ack);
    }
}

TransferEngine::TransferEngine(SendFunction send, Callbacks callbacks, Clock clock, uint64_t idDraw)
    : impl_(std::make_unique<Impl>(std::move(send), std::move(callbacks), std::move(clock),
                                   idDraw)) {}

// Defaulted here and not in the header, because destroying the unique_ptr needs the complete type
// of Impl.
TransferEngine::~TransferEngine() = default;

void TransferEngine::sendText(const std::string& text) {
    if (text.empty() || text.size() > kMaxClipboardBytes || text == impl_->lastClipboardText) {
        return;
    }
    impl_->lastClipboardText = text;
    OutgoingTransfer transfer;
    transfer.kind = kTransferKindClipboard;
    transfer.size = text.size();
    transfer.text = text;
    impl_->startOutgoing(std::move(transfer));
}

bool TransferEngine::sendFile(const std::string& path) {
    TransferFile file = TransferFile::open(path, "rb");
    if (file && isDirectory(path)) {
        file.close();
    }
    // Measured before the file is moved away below. For a folder the handle is already closed, and
    // startFile() reports it as unreadable without using this size.
    const uint64_t size = file.measureSize();
    return impl_->startFile(std::move(file), std::string(transferBaseName(path)), size, path);
}

bool TransferEngine::sendFd(int descriptor, const std::string& name, uint64_t size) {
    return impl_->startFile(TransferFile::adoptDescriptor(descriptor), name, size, name);
}

bool TransferEngine::handlePacket(const Packet& packet) {
    switch (static_cast<PacketType>(packet.type)) {
        case PacketType::TransferOffer:
            impl_->onOffer(packet);
            return true;
        case PacketType::TransferData:
            impl_->onData(packet);
            return true;
        case PacketType::TransferAck:
            impl_->onAck(packet);
            return true;
        default:
            return false;
    }
}

void TransferEngine::service() {
    impl_->pump();
    impl_->serviceOutgoing();
    impl_->pump();
    impl_->serviceIncoming();
}

void TransferEngine::reset() {
    impl_->outgoing.clear();
    impl_->dropIncoming();
}

size_t TransferEngine::outgoingCount() const {
    return impl_->outgoing.size();
}
size_t TransferEngine::incomingCount() const {
    return impl_->incoming.size();
}
size_t TransferEngine::finishedCount() const {
    return impl_->finished.size();
}

}  // namespace ov
