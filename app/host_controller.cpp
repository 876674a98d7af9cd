#include "app/host_controller.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <utility>

#include "app/host_file_slots.hpp"
#include "base/steady_clock.hpp"
#include "crypto/pin.hpp"
#include "media/nv12_half_scale.hpp"
#include "transfer/receive_folder.hpp"
#include "transfer/transfer_engine.hpp"
#include "view/picture_size_policy.hpp"
#include "wire/video_frame.hpp"

namespace {

constexpr uint8_t kCodecH264 = 1;
constexpr uint8_t kCodecMaskH264 = 0x01;
constexpr int64_t kBitsPerKbit = 1000;
constexpr double kBitsPerMbit = 1e6;

// Input goes nowhere: the platform has no desktop to inject into.
class DroppingOutput : public ov::InjectorOutput {
  public:
    void mouseMoveAbsolute(int32_t, int32_t) override {}
    void mouseButton(uint8_t, bool) override {}
    void mouseWheel(int32_t, bool) override {}
    // No key is pressed, so none is held.
    std::optional<uint32_t> keyFor(uint16_t) const override { return std::nullopt; }
    void key(uint32_t, bool) override {}
    void unicodeText(std::u16string_view) override {}
};

std::unique_ptr<ov::InjectorOutput> openOutput(const HostPlatform& platform,
                                               const HostNotices& notices) {
    std::unique_ptr<ov::InjectorOutput> output;
    if (platform.openInjectorOutput) {
        try {
            output = platform.openInjectorOutput();
        } catch (const std::exception& e) {
            if (notices.debugOutput)
                notices.debugOutput(std::string(kDebugPrefix) +
                                    "input injection unavailable: " + e.what() + "\n");
        }
    }
    if (!output)
        output = std::make_unique<DroppingOutput>();
    return output;
}

}  // namespace

HostController::HostController(Config config, HostPlatform platform, HostNotices notices)
    : synthetic_(config.synthetic),
      maxBitRate_(std::max(config.maxBitRate, ov::kMinBitRate)),
      platform_(std::move(platform)),
      notices_(std::move(notices)),
      injector_(openOutput(platform_, notices_)),
      allowControl_(config.allowControl),
      targetBitRate_(ov::clampBitRate(int64_t(kPipelineBitRateKbps) * kBitsPerKbit, maxBitRate_)),
      filePolicy_(config.acceptFiles,
                  config.receiveFolder.empty() ? ov::userDownloadsFolder() : config.receiveFolder) {
    // The PIN is drawn here rather than in the session, so that pin() shows it from the start.
    if (config.session.initialPin.empty())
        config.session.initialPin = ov::generatePin();
    pin_ = config.session.initialPin;
    // The session's rate controller keeps the target within the same bounds.
    config.session.minBitsPerSecond = ov::kMinBitRate;
    config.session.maxBitsPerSecond = maxBitRate_;
    audio_ = makeAudio(config.shareAudio);
    ov::SignalConnector connector = platform_.connector;
    session_ = std::make_unique<ov::HostSession>(std::move(config.session), callbacks(),
                                                 std::move(connector));
    clipboard_ = makeClipboard(config.shareClipboard);
}

HostController::~HostController() {
    running_.store(false);
    audio_->clientGone();  // the audio thread sends through the session
    // Once the loop has stopped no callback can start another pipeline; then join the last.
    session_->stop();
    clipboard_.reset();  // no more text to send through the session
    stopPipeline();
    // A host that stops mid-session leaves nothing pressed on the desktop.
    releaseInput();
    session_.reset();
}

void HostController::setAllowControl(bool allow) {
    allowControl_.store(allow);
    clipboard_->setControlAllowed(allow);
    if (!allow)
        releaseInput();
}

void HostController::releaseInput() {
    std::lock_guard<std::mutex> lock(injectorMutex_);
    injector_.releaseAll();
}

void HostController::start() {
    // A key file that could not be used was set aside (or left) and a new host ID made: the
    // user sees it on the status line; the session's start puts it in the log.
    if (!session_->identityProblem().empty())
        status(session_->identityProblem());
    debug(filePolicy_.acceptFiles()
              ? "files from the partner go to " + filePolicy_.folder() + " while control is allowed"
              : std::string("files from the partner are refused (receiving files is off)"));
    session_->start();
}

void HostController::setPin(const std::string& pin) {
    {
        std::lock_guard<std::mutex> lock(pinMutex_);
        pin_ = pin;
    }
    session_->setPin(pin);
}

std::string HostController::pin() const {
    std::lock_guard<std::mutex> lock(pinMutex_);
    return pin_;
}

std::unique_ptr<ov::ClipboardShare> HostController::makeClipboard(bool share) {
    ov::ClipboardShare::Config config;
    config.sync = {"client", ov::kMaxClipboardBytes, share, true};
    auto clipboard = std::make_unique<ov::ClipboardShare>(
        config, platform_.openClipboard,
        [this](const std::string& text) { session_->sendClipboardText(text); },
        [this](const std::string& line) { debug(line); });
    clipboard->setControlAllowed(allowControl_.load());
    return clipboard;
}

void HostController::setShareClipboard(bool share) {
    clipboard_->setEnabled(share);
}

bool HostController::shareClipboard() const {
    return clipboard_->enabled();
}

void HostController::disconnect() {
    session_->disconnect();
}

const ov::Identity& HostController::identity() const {
    return session_->identity();
}

uint16_t HostController::localPort() const {
    return session_->localPort();
}

ov::HostSession::Callbacks HostController::callbacks() {
    ov::HostSession::Callbacks c;
    c.onLog = [this](const std::string& line) { debug(line); };
    c.onSignalingStatus = [this](bool online, const std::string& detail) {
        status(online ? std::string(kStatusReady)
                      : kStatusOfflinePrefix + detail + kStatusOfflineSuffix);
    };
    c.onClientConnected = [this](uint8_t codecMask, const std::string& who) {
        onClientConnected(codecMask, who);
    };
    c.onClientGone = [this] { onClientGone(); };
    c.onAudioRequest = [this](uint8_t audioCodecs) { audio_->clientAsked(audioCodecs); };
    c.onKeyframeRequest = [this] { keyframeRequested_.store(true); };
    c.onInput = [this](const ov::InputEvent& event) {
        // The flag is read under the lock, so no press lands after setAllowControl(false)
        // released everything.
        std::lock_guard<std::mutex> lock(injectorMutex_);
        if (allowControl_.load())
            injector_.inject(event);
    };
    c.onClipboardText = [this](const std::string& text) { clipboard_->arrived(text); };
    addHostFileSlots(c, filePolicy_, fileHooks());
    c.onTargetRate = [this](int64_t bitsPerSecond) { setTargetBitRate(bitsPerSecond); };
    c.onSelectDisplay = [this](uint32_t index) { displayWatch_.choose(index); };
    return c;
}

HostFileHooks HostController::fileHooks() {
    HostFileHooks hooks;
    hooks.controlAllowed = [this] { return allowControl_.load(); };
    hooks.log = [this](const std::string& line) { debug(line); };
    hooks.tell = [this](const std::string& text) {
        if (notices_.fileNotice)
            notices_.fileNotice(text);
        else
            status(text);
    };
    return hooks;
}

void HostController::onClientConnected(uint8_t codecMask, const std::string& who) {
    if ((codecMask & kCodecMaskH264) == 0)
        debug(kNoH264Line);
    // A client that replaced another inherits nothing the previous one held pressed.
    releaseInput();
    clipboard_->setPeerPresent(true);
    status(kStatusControlledPrefix + who + ")");
    if (notices_.banner)
        notices_.banner(true);
    restartPipeline();
}

void HostController::onClientGone() {
    audio_->clientGone();
    releaseInput();
    clipboard_->setPeerPresent(false);
    stopPipeline();
    if (notices_.banner)
        notices_.banner(false);
    status(kStatusSessionEnded);
}

void HostController::restartPipeline() {
    stopPipeline();
    running_.store(true);
    keyframeRequested_.store(true);
    displayWatch_.restart();  // no pipeline runs: each client starts on the default display
    startPipeline();
}

void HostController::stopPipeline() {
    {
        // No frame of this pipeline is handed to the session once this returns.
        std::lock_guard<std::mutex> lock(sendMutex_);
        running_.store(false);
    }
    if (pipeline_.joinable() && pipeline_.get_id() != std::this_thread::get_id())
        pipeline_.join();
}

void HostController::startPipeline() {
    pipeline_ = std::thread([this] { runPipeline(); });
}

void HostController::runPipeline() {
    if (platform_.pipelineThreadStart)
        platform_.pipelineThreadStart();
    try {
        if (!platform_.openSource)
            throw std::runtime_error("no screen source in this build");
        std::unique_ptr<ov::FrameSource> source = platform_.openSource(synthetic_);
        pipelinePasses(*source);
    } catch (const std::exception& e) {
        status(kStatusCaptureFailed + std::string(e.what()));
        // Ends the session; its onClientGone clears running and joins this thread.
        session_->disconnect();
    }
    if (platform_.pipelineThreadEnd)
        platform_.pipelineThreadEnd();
}

void HostController::setTargetBitRate(int64_t bitsPerSecond) {
    targetBitRate_.store(ov::clampBitRate(bitsPerSecond, maxBitRate_));
}

std::unique_ptr<ov::VideoEncoder> HostController::createEncoder(int32_t width, int32_t height,
                                                                int64_t bitsPerSecond) const {
    if (!platform_.createEncoder)
        throw std::runtime_error("no video encoder in this build");
    ov::EncoderConfig config;
    config.width = width;
    config.height = height;
    config.frameRate = kPipelineFrameRate;
    config.bitRateKbps = int32_t(bitsPerSecond / kBitsPerKbit);
    return platform_.createEncoder(config);
}

void HostController::pipelinePasses(ov::FrameSource& source) {
    int32_t encoderWidth = source.width();
    int32_t encoderHeight = source.height();
    int64_t encoderBitRate = targetBitRate_.load();  // what the encoder was last given
    // A screen that cannot be duplicated yet (a locked desktop) has no size: its encoder
    // comes with its first picture.
    std::unique_ptr<ov::VideoEncoder> encoder;
    if (encoderWidth > 0)
        encoder = createEncoder(encoderWidth, encoderHeight, encoderBitRate);

    ov::RawFrame frame;
    ov::RawFrame halved;  // the picture at half size, when the rate calls for it
    ov::PictureSizePolicy sizePolicy;
    bool wasHalved = false;
    ov::EncodedFrame encoded;
    uint32_t frameId = 0;
    int64_t lastSent = 0;
    bool havePicture = false;
    while (running_.load()) {
        const int64_t passStart = now();
        followDisplays(source, passStart);
        const bool got = source.acquire(ov::kAcquireTimeoutMs, frame);
        // The capture time is when the picture is in hand, not before the wait for it.
        const int64_t captured = now();
        havePicture = havePicture || got;
        if (!havePicture)
            continue;
        bool key = keyframeRequested_.exchange(false);
        // The screen is back after a desktop switch: its first picture starts a new chain.
        if (got && source.takeKeyframeWish())
            key = true;
        if (!key && !got && passStart - lastSent < kStillScreenResendNs)
            continue;
        const int64_t target = targetBitRate_.load();
        // On a narrow link the picture goes at half its size, a new decode chain each way.
        const bool half = sizePolicy.halved(target, passStart);
        if (half)
            ov::halveNv12(frame, halved);
        const ov::RawFrame& picture = half ? halved : frame;
        if (half != wasHalved) {
            wasHalved = half;
            char line[96];
            std::snprintf(line, sizeof line, "picture %s %dx%d at %.1f Mbit/s",
                          half ? "halved to" : "whole again,", picture.width, picture.height,
                          double(target) / kBitsPerMbit);
            debug(line);
        }
        if (!encoder || picture.width != encoderWidth || picture.height != encoderHeight) {
            // The source reopened at another size, or the picture is halved or whole again:
            // a new encoder, and a new decode chain.
            encoderWidth = picture.width;
            encoderHeight = picture.height;
            encoder.reset();
            encoderBitRate = target;
            encoder = createEncoder(encoderWidth, encoderHeight, encoderBitRate);
            key = true;
        }
        if (target != encoderBitRate) {
            encoder->setTargetBitRate(target);
            encoderBitRate = target;
        }
        bool keyframe = false;
        if (!encoder->encode(picture, captured, key, encoded, keyframe))
            continue;
        const int64_t encodedAt = now();
        const ov::Bytes payload = ov::serializeFrame(encoded);
        std::vector<ov::IndexedPacket> packets = ov::fragmentFrame(
            frameId, kCodecH264, keyframe, ov::kFecGroup, uint64_t(captured), uint64_t(encodedAt),
            uint64_t(encodedAt), payload, ov::kFragmentPayload);
        {
            // A pipeline being replaced sends nothing more: the next client's first frame
            // must be its own keyframe 0.
            std::lock_guard<std::mutex> lock(sendMutex_);
            if (!running_.load())
                break;
            session_->sendFrame(frameId, std::move(packets));
        }
        ++frameId;
        lastSent = passStart;
    }
}

// The client hears of the displays when the pipeline starts and when they change; its choice
// is applied before the next picture, which then comes at the display's own size.
void HostController::followDisplays(ov::FrameSource& source, int64_t nowNs) {
    ov::DisplayWatch::Outcome shown = displayWatch_.poll(source, nowNs);
    if (!shown.log.empty())
        debug(shown.log);
    if (shown.announce)
        session_->sendDisplayList(std::move(shown.announce->displays), shown.announce->current);
}

void HostController::status(const std::string& text) const {
    if (notices_.status)
        notices_.status(text);
}

void HostController::debug(const std::string& line) const {
    if (notices_.debugOutput)
        notices_.debugOutput(kDebugPrefix + line + "\n");
}

int64_t HostController::now() const {
    if (platform_.clock)
        return platform_.clock();
    return ov::steadyNowNs();
}
