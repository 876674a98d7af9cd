#include "clipboard/clipboard_share.hpp"

#include <stdexcept>
#include <utility>

namespace ov {

ClipboardShare::ClipboardShare(Config config, OpenSystemClipboard open, ClipboardSync::Send send,
                               ClipboardSync::Log log)
    : followActivation_(config.followActivation),
      open_(std::move(open)),
      sync_(std::move(config.sync), std::move(send), log),
      log_(std::move(log)) {
    if (sync_.enabled())
        this->open();
}

ClipboardShare::~ClipboardShare() {
    std::unique_ptr<SystemClipboard> clipboard;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        clipboard.swap(clipboard_);
    }
    clipboard.reset();  // its thread ends (outside the lock it may wait for) before we do
}

void ClipboardShare::open() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (clipboard_ || openFailed_ || !open_)
            return;
    }
    SystemClipboardHandlers handlers;
    handlers.changed = [this](const std::string& text) { changed(text); };
    handlers.log = log_;
    std::unique_ptr<SystemClipboard> opened;
    try {
        opened = open_(std::move(handlers));
    } catch (const std::exception& e) {
        if (log_)
            log_(std::string("clipboard sharing unavailable: ") + e.what());
    }
    std::lock_guard<std::mutex> lock(mutex_);
    clipboard_ = std::move(opened);
    openFailed_ = clipboard_ == nullptr;
}

bool ClipboardShare::active() {
    std::lock_guard<std::mutex> lock(mutex_);
    return clipboard_ != nullptr;
}

void ClipboardShare::setEnabled(bool enabled) {
    sync_.setEnabled(enabled);
    if (enabled)
        open();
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
    if (!accepted)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (clipboard_) {
        // It is now what the clipboard holds: activating the window must not send back an
        // older text.
        current_ = *accepted;
        clipboard_->setText(*accepted);
    }
}

}  // namespace ov
