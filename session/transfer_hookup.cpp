/*
 * Wraps a session's slots in the callbacks a transfer engine calls. Each callback checks its slot
 * before calling it, so an empty one is skipped. Sent files and errors go to their own slot first
 * and then to the notice slot.
 */
#include "session/transfer_hookup.hpp"

#include <memory>
#include <utility>

namespace ov {

TransferEngine::Callbacks transferCallbacks(TransferSlots slots, bool reportProgress) {
    // One copy of the slots, shared by every callback the engine keeps.
    const auto s = std::make_shared<const TransferSlots>(std::move(slots));
    TransferEngine::Callbacks c;
    c.clipboardReceived = [s](const std::string& text) {
        if (s->onClipboardText)
            s->onClipboardText(text);
    };
    c.incomingFile = [s](const std::string& name, uint64_t size) {
        return s->onIncomingFile ? s->onIncomingFile(name, size) : std::string();
    };
    c.fileReceived = [s](const std::string& path) {
        if (s->onFileReceived)
            s->onFileReceived(path);
    };
    c.fileSent = [s](const std::string& name) {
        if (s->onFileSent)
            s->onFileSent(name);
        if (s->onTransferNotice)
            s->onTransferNotice("Sent " + name);
    };
    c.transferError = [s](const std::string& text) {
        if (s->onTransferError)
            s->onTransferError(text);
        if (s->onTransferNotice)
            s->onTransferNotice(text);
    };
    // Nobody would use progress, so the callback stays empty and a caller must test it before
    // calling.
    if (!reportProgress && !s->onFileProgress)
        return c;
    c.progress = [s, reportProgress](const std::string& name, uint64_t done, uint64_t total,
                                     bool receiving) {
        // Only outgoing files reach this slot, whatever reportProgress says.
        if (!receiving && s->onFileProgress)
            s->onFileProgress(name, done, total);
        if (!reportProgress || !s->onTransferNotice)
            return;
        // A total of 0 counts as done, which also avoids dividing by zero. Division rounds down:
        // 999 of 1000 gives 99.
        const uint64_t percent = total == 0 ? 100 : done * 100 / total;
        s->onTransferNotice(std::string(receiving ? "Receiving " : "Sending ") + name + " " +
                            std::to_string(static_cast<int>(percent)) + "%");
    };
    return c;
}

}  // namespace ov
