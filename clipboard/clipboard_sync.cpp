#include "clipboard/clipboard_sync.hpp"

#include <utility>

#include "clipboard/clipboard_text.hpp"

namespace ov {

ClipboardSync::ClipboardSync(Config config, Send send, Log log)
    : config_(std::move(config)),
      send_(std::move(send)),
      log_(std::move(log)),
      enabled_(config_.enabled) {}

const char* ClipboardSync::blocked() const {
    if (!enabled_.load())
        return kClipboardOffLine;
    if (config_.needsControl && !controlAllowed_.load())
        return kClipboardNoControlLine;
    return nullptr;
}

void ClipboardSync::localChanged(const std::string& text) {
    // Without a peer there is nobody to tell, and the user copying is no news.
    if (text.empty() || !peerPresent_.load() || !enabled_.load())
        return;
    const std::string head = "clipboard text (" + std::to_string(text.size()) +
                             " bytes) not sent to the " + config_.peer + ": ";
    if (const char* reason = blocked()) {
        log_(head + reason);
    } else if (!isValidUtf8(text)) {
        log_(head + kClipboardNotUtf8Line);
    } else if (text.size() > config_.maxBytes) {
        log_(head + "over the limit of " + std::to_string(config_.maxBytes) + " bytes");
    } else if (send_) {
        send_(text);
    }
}

std::optional<std::string> ClipboardSync::arrived(const std::string& text) {
    const std::string head = "clipboard text (" + std::to_string(text.size()) +
                             " bytes) from the " + config_.peer + " dropped: ";
    if (const char* reason = blocked()) {
        log_(head + reason);
        return std::nullopt;
    }
    if (!isValidUtf8(text)) {
        log_(head + kClipboardNotUtf8Line);
        return std::nullopt;
    }
    if (text.empty())
        return std::nullopt;
    return text;
}

}  // namespace ov
