#include "clipboard/clipboard_share.hpp"

#include <stdexcept>
#include <utility>

namespace ov {

ClipboardShare::ClipboardShare(Config config, const OpenSystemClipboard& open,
                               ClipboardSync::Send send, ClipboardSync::Log log)
    : followActivation_(config.followActivation),
      sync_(std::move(config.sync), std::move(send), log),
      log_(std::move(log)) {
    if (!sync_.enabled() || !open)
        return;
    SystemClipboardHandlers handlers;
    handlers.changed = [this](const std::string& text) { changed(text); };
    handlers.log = log_;
    try {
        clipboard_ = open(std::move(handlers));
    } catch (const std::exception& e) {
        if (log_)
            log_(std::string("clipboard sharing unavailable: ") + e.what());
    }
}

ClipboardShare::~ClipboardShare() {
    clipboard_.reset();  // its thread ends before the members it calls go
}

void ClipboardShare::setPeerPresent(bool present) {
    sync_.setPeerPresent(present);
    bool sendNow = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sendNow = present && !peerPresent_ && followActivation_ && windowActive_;
        peerPresent_ = present;
    }
    if (sendNow)
        sendCurrent();
}

void ClipboardShare::setWindowActive(bool active) {
    bool sendNow = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sendNow = active && !windowActive_;
        windowActive_ = active;
    }
    if (sendNow && followActivation_)
        sendCurrent();
}

void ClipboardShare::sendCurrent() {
    std::optional<std::string> text;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        text = current_;
    }
    if (text)
        sync_.localChanged(*text);
}

void ClipboardShare::changed(const std::string& text) {
    bool sendNow = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        current_ = text;
        sendNow = !followActivation_ || windowActive_;
    }
    if (sendNow)
        sync_.localChanged(text);
}

void ClipboardShare::arrived(const std::string& text) {
    // Checked even without a clipboard, so the log says why sharing-off drops it.
    const std::optional<std::string> accepted = sync_.arrived(text);
    if (!accepted || !clipboard_)
        return;
    {
        // It is now what the clipboard holds: activating the window must not send back an
        // older text.
        std::lock_guard<std::mutex> lock(mutex_);
        current_ = *accepted;
    }
    clipboard_->setText(*accepted);
}

}  // namespace ov
