// The transfer engine's wiring: its packets go sealed to the admitted client only, and its
// results become the session's callbacks.

#include "crypto/random.hpp"
#include "session/host_session_impl.hpp"

namespace ov {

void HostSession::Impl::createTransferEngine() {
    TransferEngine::Callbacks engine;
    engine.clipboardReceived = [this](const std::string& text) {
        if (callbacks.onClipboardText)
            callbacks.onClipboardText(text);
    };
    engine.incomingFile = [this](const std::string& name, uint64_t size) {
        return callbacks.onIncomingFile ? callbacks.onIncomingFile(name, size) : std::string();
    };
    engine.fileReceived = [this](const std::string& path) {
        if (callbacks.onFileReceived)
            callbacks.onFileReceived(path);
    };
    engine.fileSent = [this](const std::string& name) {
        if (callbacks.onTransferNotice)
            callbacks.onTransferNotice("Sent " + name);
    };
    engine.transferError = [this](const std::string& text) {
        if (callbacks.onTransferNotice)
            callbacks.onTransferNotice(text);
    };
    // The engine belongs to the Impl and runs on its loop thread only, so it may hold `this`.
    transfers = std::make_unique<TransferEngine>(
        [this](const Packet& packet) {
            if (const PeerEntry* client = admittedClient())
                sendPacket(*client, packet);
        },
        std::move(engine), [this] { return now(); }, random64());
}

}  // namespace ov
