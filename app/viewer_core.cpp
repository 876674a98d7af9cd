#include "app/viewer_core.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "base/steady_clock.hpp"
#include "media/decode_loop.hpp"
#include "transfer/transfer_engine.hpp"

namespace {

constexpr uint8_t kViewerCodecMask = 1;  // H.264 only
constexpr const char* kViewerDeviceName = "Device";
constexpr int64_t kWorkAreaShareNumerator = 9;  // the first picture fills at most 9/10
constexpr int64_t kWorkAreaShareDenominator = 10;

std::string withoutTrailingSpaces(std::string text) {
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

}  // namespace

std::string viewerTitle(const std::string& target, const std::string& stats) {
    std::string title = kViewerTitlePrefix + target;
    if (!stats.empty())
        title += kViewerTitleGap + stats;
    return title;
}

ClientSize firstPictureClientSize(int32_t pictureWidth, int32_t pictureHeight,
                                  int32_t workAreaWidth, int32_t workAreaHeight) {
    const int64_t pw = std::max<int64_t>(pictureWidth, 1);
    const int64_t ph = std::max<int64_t>(pictureHeight, 1);
    const int64_t maxWidth =
        int64_t(workAreaWidth) * kWorkAreaShareNumerator / kWorkAreaShareDenominator;
    const int64_t maxHeight =
        int64_t(workAreaHeight) * kWorkAreaShareNumerator / kWorkAreaShareDenominator;
    int64_t width = std::min(pw, maxWidth);
    int64_t height = width * ph / pw;
    if (height > maxHeight) {
        height = maxHeight;
        width = maxHeight * pw / ph;
    }
    return {int32_t(width), int32_t(height)};
}

ViewerCore::ViewerCore(Config config, ViewerNotices notices, ViewerPlatform platform)
    : config_(std::move(config)),
      notices_(std::move(notices)),
      platform_(std::move(platform)),
      displays_(config_.display) {
    config_.target = withoutTrailingSpaces(std::move(config_.target));
}

ViewerCore::~ViewerCore() {
    stop();
}

ov::ClientSession::Config ViewerCore::sessionConfig(const Config& config) {
    ov::ClientSession::Config c;
    c.target = config.target;
    c.pin = config.pin;
    c.serverUrl = config.serverUrl;
    c.codecMask = kViewerCodecMask;
    c.simulatedLossPercent = config.simulatedLossPercent;
    c.deviceKeyPath.clear();
    c.deviceName = kViewerDeviceName;
    c.rememberDevice = false;
    c.reconnectWindowSeconds = config.reconnectWindowSeconds;
    return c;
}

void ViewerCore::start() {
    ov::ClientSession::Callbacks c;
    c.onLog = notices_.log;
    // The reason of a failed reconnection names only its last attempt: say what was lost.
    c.onFailed = [this](const std::string& reason) {
        clipboard_->setPeerPresent(false);
        if (notices_.failed)
            notices_.failed(lost_.load() ? kViewerLostPrefix + reason : reason);
    };
    c.onReconnecting = [this](bool active) {
        lost_.store(active);
        clipboard_->setPeerPresent(!active);
        // The session dropped its transfers with the connection: say so rather than leave
        // them "Sending" for ever.
        if (const std::string text = active ? files_.connectionLost() : std::string();
            !text.empty() && notices_.fileFailed)
            notices_.fileFailed(text);
        if (notices_.reconnecting)
            notices_.reconnecting(active);
    };
    c.onStats = notices_.stats;
    c.onConnected = [this](const std::string& pathText) {
        clipboard_->setPeerPresent(true);
        if (notices_.connected)
            notices_.connected(pathText);
    };
    c.onClipboardText = [this](const std::string& text) { clipboard_->arrived(text); };
    c.onFrame = [this](const ov::EncodedFrame& frame, const ov::VideoHeader& header) {
        queue_.push(frame, header.captureTime);
        return true;
    };
    c.onDisplayList = [this](const std::vector<ov::DisplayInfo>& displays, uint32_t current) {
        onDisplayList(displays, current);
    };
    addFileSlots(c);
    ov::ClientSession::Config sc = sessionConfig(config_);
    startAudio(sc, c);
    // Every other slot stays empty: host data is dropped.
    session_ =
        std::make_unique<ov::ClientSession>(std::move(sc), std::move(c), platform_.connector);
    ov::ClipboardShare::Config clipboard;
    clipboard.sync = {"host", ov::kMaxClipboardBytes, config_.shareClipboard, false};
    clipboard.followActivation = true;
    clipboard_ = std::make_unique<ov::ClipboardShare>(
        clipboard, platform_.openClipboard,
        [this](const std::string& text) { session_->sendClipboardText(text); },
        notices_.note ? notices_.note : notices_.log);
    decoder_ = std::thread([this] { decodeThread(); });
    session_->start();
}

void ViewerCore::addFileSlots(ov::ClientSession::Callbacks& c) {
    c.onFileProgress = [this](const std::string& name, uint64_t done, uint64_t total) {
        if (notices_.fileProgress)
            notices_.fileProgress(files_.progress(name, done, total));
    };
    c.onFileSent = [this](const std::string& name) {
        const std::string text = files_.sent(name);
        if (notices_.fileProgress)
            notices_.fileProgress(text);
    };
    c.onTransferError = [this](const std::string& error) {
        const std::string text = files_.failed(error);
        if (notices_.fileFailed)
            notices_.fileFailed(text);
    };
}

void ViewerCore::sendFile(const std::string& path) {
    if (!session_)
        return;
    // Counted before the session can report on it.
    const std::string text = files_.started(path);
    if (notices_.fileProgress)
        notices_.fileProgress(text);
    session_->sendFile(path);
}

void ViewerCore::stop() {
    queue_.stop();
    if (session_)
        session_->stop();
    clipboard_.reset();  // no more text to send through the session
    if (audio_)
        audio_->stopDevice();
    if (decoder_.joinable())
        decoder_.join();
}

void ViewerCore::decodeThread() {
    if (platform_.decodeThreadStart)
        platform_.decodeThreadStart();
    ov::DecodeLoopHooks hooks;
    hooks.createDecoder = [this]() -> std::unique_ptr<ov::VideoDecoder> {
        if (!platform_.createDecoder)
            throw std::runtime_error("no video decoder in this build");
        return platform_.createDecoder();
    };
    hooks.pictureReady = notices_.pictureReady;
    hooks.beforePublish = [this](uint64_t captureTime) { holdForSound(captureTime); };
    hooks.decodeFailed = [this] { session_->decodeFailed(); };
    hooks.fatal = notices_.failed;
    ov::runDecodeLoop(queue_, handOff_, hooks);
    if (platform_.decodeThreadEnd)
        platform_.decodeThreadEnd();
}

void ViewerCore::present(const std::function<void(const ov::Picture& picture, bool first)>& paint) {
    const uint64_t token = handOff_.present([&](const ov::Picture& picture) {
        const bool first = picture.width > 0 && !sized_;
        if (first)
            sized_ = true;
        paint(picture, first);
        if (picture.width > 0 && (picture.width != shownWidth_ || picture.height != shownHeight_)) {
            shownWidth_ = picture.width;
            shownHeight_ = picture.height;
            if (notices_.pictureSize)
                notices_.pictureSize(picture.width, picture.height);
        }
    });
    if (token != 0 && session_)
        session_->framePresented(token);
    if (token != 0 && audio_)
        audio_->videoPresented(token, ov::steadyNowNs());
}

void ViewerCore::sendInput(const ov::InputEvent& event) {
    if (session_)
        session_->sendInput(event);
}

void ViewerCore::windowActivated(bool active) {
    if (clipboard_)
        clipboard_->setWindowActive(active);
}

void ViewerCore::onDisplayList(const std::vector<ov::DisplayInfo>& displays, uint32_t current) {
    const ov::DisplayRoster::Update update = displays_.update(displays, current);
    if (notices_.log)
        notices_.log(update.log);
    askForDisplay(update.select);
    if (notices_.displays)
        notices_.displays();
}

void ViewerCore::stepDisplay(int direction) {
    askForDisplay(displays_.step(direction));
}

void ViewerCore::chooseDisplay(size_t index) {
    askForDisplay(displays_.pick(index));
}

void ViewerCore::askForDisplay(std::optional<uint32_t> index) {
    if (index && session_)
        session_->selectDisplay(*index);
}

std::string ViewerCore::summary() const {
    if (!session_)
        return {};
    std::string s = session_->summary();
    const std::string audio = audioSummary();
    if (!audio.empty())
        s += (s.empty() || s.back() == '\n' ? "" : "\n") + audio + "\n";
    return s;
}

ov::Picture ViewerCore::copyPicture() {
    ov::Picture copy;
    handOff_.present([&](const ov::Picture& picture) { copy = picture; });
    return copy;
}
