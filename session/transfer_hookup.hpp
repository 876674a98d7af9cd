#pragma once
// What a session's transfer engine reports, turned into the session's own callbacks.

#include <cstdint>
#include <functional>
#include <string>

#include "transfer/transfer_engine.hpp"

namespace ov {

// The transfer slots of a session's callbacks; an empty slot drops its event, and an empty
// onIncomingFile refuses every file.
struct TransferSlots {
    std::function<void(const std::string& text)> onClipboardText;
    std::function<std::string(const std::string& name, uint64_t size)> onIncomingFile;
    std::function<void(const std::string& path)> onFileReceived;
    std::function<void(const std::string& text)> onTransferNotice;
    // The same events of this side's own files, for a window that shows them its own way:
    // another tenth acknowledged, every byte acknowledged, or a transfer that failed.
    std::function<void(const std::string& name, uint64_t done, uint64_t total)> onFileProgress;
    std::function<void(const std::string& name)> onFileSent;
    std::function<void(const std::string& text)> onTransferError;
};

// The engine's callbacks: a sent file becomes the notice "Sent <name>", an error its text;
// with reportProgress, progress becomes "Sending <name> 40%" or "Receiving <name> 40%". The
// file slots get the same events as they come.
TransferEngine::Callbacks transferCallbacks(TransferSlots slots, bool reportProgress);

}  // namespace ov
