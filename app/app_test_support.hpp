#pragma once
// Test helpers for the application cores: a frame source whose passes the test hands out one
// by one with a clock that moves only with them, an encoder that writes down what it was asked
// to do, an injector output that writes down what it injected, and a recorder of the host
// controller's notices. Each guards its state with one mutex: the pipeline thread, the
// session's loop thread and the test thread all reach it.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/host_controller.hpp"
#include "input/recording_output.hpp"
#include "media/bit_rate_limits.hpp"
#include "media/frame_source.hpp"
#include "media/video_encoder.hpp"
#include "tests/support/monitor.hpp"
#include "tests/support/stepped_clock.hpp"

namespace apptest {

using namespace std::chrono_literals;

constexpr auto kWait = std::chrono::seconds(30);  // passing tests never wait this long
constexpr int64_t kPassNs = 16'000'000;           // the clock's step per granted pass
constexpr int64_t kSecondNs = 1'000'000'000;

using ov::test::Monitor;

// Moved only by the granted passes of a ScriptedScreen.
using PassClock = ov::test::SteppedClock;

// What one granted pass of the screen does. Returned is a changed picture after the screen
// was away (a desktop switch): the source wishes a keyframe for it.
enum class Pass { Changed, Still, Throw, Returned };

// A screen whose acquisitions the test scripts. A granted pass advances the clock by kPassNs
// and returns a changed picture, reports a still screen, or throws. Without a grant an
// acquisition waits a moment and reports a still screen with the clock unchanged, so the
// pipeline does nothing the test did not ask for except what needs no new picture (a
// requested keyframe).
class ScriptedScreen {
  public:
    explicit ScriptedScreen(PassClock& clock) : clock_(clock) {}

    void grant(Pass pass, int count = 1) {
        monitor_.change([&] { script_.insert(script_.end(), size_t(count), pass); });
    }
    void setSize(int32_t width, int32_t height) {
        monitor_.change([&] {
            width_ = width;
            height_ = height;
        });
    }
    // Every grant used and the pipeline back for more (so the last pass has finished).
    bool waitIdle() {
        return monitor_.waitUntil([&] { return script_.empty() && calls_ > consumedAt_; });
    }
    int opened() {
        return monitor_.locked([&] { return opened_; });
    }
    bool waitForOpened(int count) {
        return monitor_.waitUntil([&] { return opened_ >= count; });
    }
    int32_t width() {
        return monitor_.locked([&] { return width_; });
    }

    // The factory for HostPlatform::openSource; synthetic requests are written down.
    std::function<std::unique_ptr<ov::FrameSource>(bool)> factory();
    std::vector<bool> syntheticRequests() {
        return monitor_.locked([&] { return synthetic_; });
    }
    // When set, opening the source throws this text.
    void failOpening(std::string text) {
        monitor_.change([&] { openFailure_ = std::move(text); });
    }
    // The displays the source lists; choosing one makes the pictures its size, from the next
    // one on, the first of them wished a keyframe.
    void setDisplays(ov::DisplayAreas displays) {
        monitor_.change([&] { displays_ = std::move(displays); });
    }

  private:
    class Source;
    bool acquire(ov::RawFrame& frame, bool& keyframeWish);
    ov::DisplayAreas displays() {
        return monitor_.locked([&] { return displays_; });
    }
    bool select(uint32_t index, uint32_t& current, bool& keyframeWish) {
        return monitor_.locked([&] {
            if (index >= displays_.size())
                return false;
            current = index;
            width_ = displays_[index].width;
            height_ = displays_[index].height;
            keyframeWish = true;
            return true;
        });
    }

    PassClock& clock_;
    Monitor monitor_;
    std::vector<Pass> script_;
    std::vector<bool> synthetic_;
    std::string openFailure_;
    ov::DisplayAreas displays_;
    uint64_t calls_ = 0;       // acquisitions begun
    uint64_t consumedAt_ = 0;  // the acquisition that took the latest grant
    uint64_t pictures_ = 0;
    int opened_ = 0;
    int32_t width_ = 64;
    int32_t height_ = 32;
};

class ScriptedScreen::Source : public ov::FrameSource {
  public:
    Source(ScriptedScreen& screen, int32_t width, int32_t height)
        : screen_(screen), width_(width), height_(height) {}
    int32_t width() const override { return width_; }
    int32_t height() const override { return height_; }
    bool acquire(int, ov::RawFrame& frame) override { return screen_.acquire(frame, wish_); }
    bool takeKeyframeWish() override { return std::exchange(wish_, false); }
    ov::DisplayAreas displays() override { return screen_.displays(); }
    uint32_t currentDisplay() const override { return current_; }
    bool selectDisplay(uint32_t index) override { return screen_.select(index, current_, wish_); }

  private:
    ScriptedScreen& screen_;
    bool wish_ = false;
    uint32_t current_ = 0;
    int32_t width_;
    int32_t height_;
};

inline std::function<std::unique_ptr<ov::FrameSource>(bool)> ScriptedScreen::factory() {
    return [this](bool synthetic) -> std::unique_ptr<ov::FrameSource> {
        std::string failure;
        int32_t w = 0, h = 0;
        monitor_.change([&] {
            synthetic_.push_back(synthetic);
            failure = openFailure_;
            ++opened_;
            w = width_;
            h = height_;
        });
        if (!failure.empty())
            throw std::runtime_error(failure);
        return std::make_unique<Source>(*this, w, h);
    };
}

inline bool ScriptedScreen::acquire(ov::RawFrame& frame, bool& keyframeWish) {
    monitor_.change([&] { ++calls_; });
    monitor_.waitUntil([&] { return !script_.empty(); }, 2ms);
    std::optional<Pass> pass;
    int32_t w = 0, h = 0;
    uint64_t n = 0;
    monitor_.change([&] {
        if (!script_.empty()) {
            pass = script_.front();
            script_.erase(script_.begin());
            consumedAt_ = calls_;
        }
        w = width_;
        h = height_;
        n = pictures_;
        if (pass == Pass::Changed || pass == Pass::Returned)
            ++pictures_;
    });
    if (!pass)
        return false;
    clock_.advance(kPassNs);
    if (*pass == Pass::Throw)
        throw std::runtime_error("AcquireNextFrame failed (0x887A0027)");
    if (*pass == Pass::Still)
        return false;
    keyframeWish = keyframeWish || *pass == Pass::Returned;
    frame.resize(w, h);
    std::fill(frame.data.begin(), frame.data.end(), uint8_t(n));
    return true;
}

// A pretend H.264 encoder: each call is written down; the output is a one-unit access unit
// whose payload names the picture, a keyframe (with parameter sets) when forced or first.
// Target bit rates are clamped as the real encoders do and written down with the number of
// encode calls before them.
class RecordingEncoder {
  public:
    struct Call {
        int64_t timeNs = 0;
        bool forced = false;
        bool keyframe = false;
        int32_t width = 0;
        int32_t height = 0;
    };

    std::function<std::unique_ptr<ov::VideoEncoder>(const ov::EncoderConfig&)> factory();

    std::vector<Call> calls() {
        return monitor_.locked([&] { return calls_; });
    }
    std::vector<ov::EncoderConfig> configs() {
        return monitor_.locked([&] { return configs_; });
    }
    struct RateChange {
        size_t afterCalls = 0;  // encode calls (of every encoder) before it
        int64_t bitsPerSecond = 0;
    };
    std::vector<RateChange> rateChanges() {
        return monitor_.locked([&] { return rateChanges_; });
    }
    bool waitForRate(int64_t bitsPerSecond) {
        return monitor_.waitUntil([&] {
            return !rateChanges_.empty() && rateChanges_.back().bitsPerSecond == bitsPerSecond;
        });
    }
    bool waitForCalls(size_t count) {
        return monitor_.waitUntil([&] { return calls_.size() >= count; });
    }
    void failCreating(std::string text) {
        monitor_.change([&] { createFailure_ = std::move(text); });
    }

  private:
    class Encoder;

    Monitor monitor_;
    std::vector<Call> calls_;
    std::vector<ov::EncoderConfig> configs_;
    std::vector<RateChange> rateChanges_;
    std::string createFailure_;
};

class RecordingEncoder::Encoder : public ov::VideoEncoder {
  public:
    Encoder(RecordingEncoder& owner, ov::EncoderConfig config) : owner_(owner), config_(config) {}
    bool encode(const ov::RawFrame& frame, int64_t timeNs, bool forceKeyframe,
                ov::EncodedFrame& out, bool& keyframe) override {
        if (frame.width != config_.width || frame.height != config_.height)
            throw std::runtime_error("encoder ProcessInput failed (0xC00D36B4)");
        keyframe = forceKeyframe || first_;
        first_ = false;
        out.parameterSets.clear();
        if (keyframe)
            out.parameterSets = {ov::Bytes{0x67, 0x42}, ov::Bytes{0x68, 0xCE}};
        // One unit: a slice type byte, the picture's first byte and its size.
        out.data = {0,
                    0,
                    0,
                    6,
                    0x65,
                    frame.data.empty() ? uint8_t(0) : frame.data[0],
                    uint8_t(frame.width >> 8),
                    uint8_t(frame.width),
                    uint8_t(frame.height >> 8),
                    uint8_t(frame.height)};
        owner_.monitor_.change([&] {
            owner_.calls_.push_back({timeNs, forceKeyframe, keyframe, frame.width, frame.height});
        });
        return true;
    }
    void setTargetBitRate(int64_t bitsPerSecond) override {
        owner_.monitor_.change([&] {
            owner_.rateChanges_.push_back({owner_.calls_.size(), ov::clampBitRate(bitsPerSecond)});
        });
    }

  private:
    RecordingEncoder& owner_;
    ov::EncoderConfig config_;
    bool first_ = true;
};

inline std::function<std::unique_ptr<ov::VideoEncoder>(const ov::EncoderConfig&)>
RecordingEncoder::factory() {
    return [this](const ov::EncoderConfig& config) -> std::unique_ptr<ov::VideoEncoder> {
        std::string failure;
        monitor_.change([&] {
            configs_.push_back(config);
            failure = createFailure_;
        });
        if (!failure.empty())
            throw std::runtime_error(failure);
        return std::make_unique<Encoder>(*this, config);
    };
}

// An injector output whose lines (as input's RecordingOutput writes them) the test reads
// while the session's loop thread injects.
class InjectedLines {
  public:
    std::function<std::unique_ptr<ov::InjectorOutput>()> factory() {
        return [this] { return std::make_unique<Output>(*this); };
    }
    std::vector<std::string> lines() {
        return monitor_.locked([&] { return lines_; });
    }
    bool waitForLine(const std::string& line) {
        return monitor_.waitUntil(
            [&] { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); });
    }

  private:
    class Output : public ov::InjectorOutput {
      public:
        explicit Output(InjectedLines& owner) : owner_(owner), recorder_(scratch_) {}
        void mouseMoveAbsolute(int32_t x, int32_t y) override {
            forward([&] { recorder_.mouseMoveAbsolute(x, y); });
        }
        void mouseButton(uint8_t button, bool down) override {
            forward([&] { recorder_.mouseButton(button, down); });
        }
        void mouseWheel(int32_t amount, bool horizontal) override {
            forward([&] { recorder_.mouseWheel(amount, horizontal); });
        }
        std::optional<uint32_t> keyFor(uint16_t wireCode) const override {
            return recorder_.keyFor(wireCode);
        }
        void key(uint32_t desktopKey, bool up) override {
            forward([&] { recorder_.key(desktopKey, up); });
        }
        void unicodeText(std::u16string_view units) override {
            forward([&] { recorder_.unicodeText(units); });
        }

      private:
        template <class F>
        void forward(F f) {
            f();
            owner_.monitor_.change([&] {
                owner_.lines_.insert(owner_.lines_.end(), scratch_.begin(), scratch_.end());
            });
            scratch_.clear();
        }
        InjectedLines& owner_;
        std::vector<std::string> scratch_;
        ov::testing::RecordingOutput recorder_;
    };

    Monitor monitor_;
    std::vector<std::string> lines_;
};

// The controller's status texts, banner changes and debug lines, in order.
class NoticeLog {
  public:
    HostNotices notices() {
        HostNotices n;
        n.status = [this](const std::string& text) {
            monitor_.change([&] { statuses_.push_back(text); });
        };
        n.banner = [this](bool shown) { monitor_.change([&] { banners_.push_back(shown); }); };
        n.debugOutput = [this](const std::string& text) {
            monitor_.change([&] { debug_.push_back(text); });
        };
        return n;
    }
    bool waitForStatus(const std::string& text) {
        return monitor_.waitUntil(
            [&] { return std::find(statuses_.begin(), statuses_.end(), text) != statuses_.end(); });
    }
    bool waitForDebug(const std::string& text) {
        return monitor_.waitUntil(
            [&] { return std::find(debug_.begin(), debug_.end(), text) != debug_.end(); });
    }
    // The banner changes once they are these (the banner follows its status text).
    bool waitForBanners(const std::vector<bool>& changes) {
        return monitor_.waitUntil([&] { return banners_ == changes; });
    }
    std::vector<std::string> statuses() {
        return monitor_.locked([&] { return statuses_; });
    }
    std::vector<bool> banners() {
        return monitor_.locked([&] { return banners_; });
    }
    std::vector<std::string> debug() {
        return monitor_.locked([&] { return debug_; });
    }

  private:
    Monitor monitor_;
    std::vector<std::string> statuses_;
    std::vector<bool> banners_;
    std::vector<std::string> debug_;
};

// A LAN-only host side on a free port that admits pin, streaming from the scripted screen
// through the recording encoder on the pass clock; other slots take the platform's defaults.
inline HostController::Config lanHostConfig(const std::string& pin) {
    HostController::Config config;
    config.session.serverUrl.clear();
    config.session.initialPin = pin;
    config.session.port = 0;
    return config;
}
inline HostPlatform scriptedHostPlatform(ScriptedScreen& screen, RecordingEncoder& encoder,
                                         PassClock& clock) {
    HostPlatform platform;
    platform.openSource = screen.factory();
    platform.createEncoder = encoder.factory();
    platform.clock = clock.function();
    return platform;
}

}  // namespace apptest
