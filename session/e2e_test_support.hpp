#pragma once
// Helpers for the end-to-end tests of a real host session and a real client session: a frame
// source that plays the host controller's pipeline with synthetic access units, and a host
// whose callbacks are recorded.

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "session/client_recorder.hpp"
#include "session/fake_signaling.hpp"
#include "session/host_session.hpp"
#include "wire/video_frame.hpp"

namespace ov::test {

constexpr int64_t kFrameIntervalNs = 1'000'000'000 / 60;  // 60 fps
constexpr uint32_t kKeyframeEvery = 60;                   // one keyframe a second

// The synthetic access unit of one frame: its bytes follow from the capture time, the ID and
// the keyframe flag, which its header carries, so a receiver can rebuild what was sent.
inline Bytes syntheticFrame(const VideoHeader& h, size_t deltaSize, size_t keySize) {
    EncodedFrame f;
    if (h.keyframe)
        f.parameterSets = {Bytes{0x67, 0x64, 0x00, 0x28}, Bytes{0x68, 0xEE, 0x3C, 0x80}};
    f.data.resize(h.keyframe ? keySize : deltaSize);
    uint64_t x = h.captureTime ^ (uint64_t(h.frameId) << 32) ^ 0x9E3779B97F4A7C15ull;
    for (uint8_t& b : f.data) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b = uint8_t(x);
    }
    return serializeFrame(f);
}

// Plays the host controller's pipeline: frames at 60 fps from ID 0 for every admitted client,
// a keyframe first, every 60 frames and whenever the client asks for one.
class FrameSource {
  public:
    FrameSource(size_t deltaSize, size_t keySize) : deltaSize_(deltaSize), keySize_(keySize) {}
    ~FrameSource() { stop(); }

    void attach(HostSession& host) { host_ = &host; }
    // From the host's callbacks.
    void clientAdmitted() {
        std::lock_guard lock(mutex_);
        nextId_ = 0;
        active_ = true;
        keyWanted_ = true;
        ++admissions_;
    }
    void clientGone() {
        std::lock_guard lock(mutex_);
        active_ = false;
    }
    void keyframeRequested() {
        std::lock_guard lock(mutex_);
        keyWanted_ = true;
        ++keyframeRequests_;
    }

    void run() {
        running_ = true;
        thread_ = std::thread([this] { loop(); });
    }
    void stop() {
        running_ = false;
        if (thread_.joinable())
            thread_.join();
    }
    // The frames sent to the current client so far.
    uint32_t sent() {
        std::lock_guard lock(mutex_);
        return nextId_;
    }
    int admissions() {
        std::lock_guard lock(mutex_);
        return admissions_;
    }
    int keyframeRequests() {
        std::lock_guard lock(mutex_);
        return keyframeRequests_;
    }
    size_t deltaSize() const { return deltaSize_; }
    size_t keySize() const { return keySize_; }

  private:
    void loop() {
        auto next = std::chrono::steady_clock::now();
        while (running_) {
            VideoHeader h;
            bool send = false;
            {
                std::lock_guard lock(mutex_);
                if (active_) {
                    h.frameId = nextId_++;
                    h.keyframe = keyWanted_ || h.frameId % kKeyframeEvery == 0;
                    keyWanted_ = false;
                    send = true;
                }
            }
            if (send) {
                h.captureTime = static_cast<uint64_t>(steadyNs());
                h.encodeTime = h.captureTime + 2'000'000;  // as if encoding took 2 ms
                const Bytes payload = syntheticFrame(h, deltaSize_, keySize_);
                host_->sendFrame(h.frameId, fragmentFrame(h.frameId, 1, h.keyframe, kFecGroup,
                                                          h.captureTime, h.encodeTime, h.encodeTime,
                                                          payload, kFragmentPayload));
            }
            next += std::chrono::nanoseconds(kFrameIntervalNs);
            std::this_thread::sleep_until(next);
        }
    }

    const size_t deltaSize_, keySize_;
    HostSession* host_ = nullptr;
    std::mutex mutex_;
    uint32_t nextId_ = 0;
    bool active_ = false;
    bool keyWanted_ = false;
    int admissions_ = 0;
    int keyframeRequests_ = 0;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

// A real host session with recorded callbacks, feeding a frame source.
class RecordedHost {
  public:
    RecordedHost(HostSession::Config config, FrameSource& frames, SignalConnector connector = {},
                 HostSession::Timing timing = {})
        : frames_(frames),
          session_(std::move(config), callbacks(), std::move(connector), std::move(timing)) {
        frames_.attach(session_);
    }
    ~RecordedHost() { session_.stop(); }

    static HostSession::Config lan(const std::string& pin = kTestPin, uint16_t port = 0) {
        HostSession::Config c;
        c.serverUrl = "";
        c.initialPin = pin;
        c.port = port;
        return c;
    }

    HostSession& session() { return session_; }
    uint16_t port() const { return session_.localPort(); }
    std::string target() const { return loopbackTarget(port()); }
    Endpoint endpoint() const { return {kLoopbackAddress, port()}; }

    bool waitForLogStarting(const std::string& prefix) {
        return m_.waitUntil([&] {
            for (const auto& l : logs_)
                if (l.rfind(prefix, 0) == 0)
                    return true;
            return false;
        });
    }
    bool waitForOnline() {
        return m_.waitUntil([&] { return online_; });
    }
    bool waitForAdmissions(size_t n) {
        return m_.waitUntil([&] { return admitted_.size() >= n; });
    }
    std::vector<std::string> admitted() {
        return m_.locked([&] { return admitted_; });
    }
    std::vector<std::string> logs() {
        return m_.locked([&] { return logs_; });
    }

  private:
    HostSession::Callbacks callbacks() {
        HostSession::Callbacks c;
        c.onLog = [this](const std::string& line) {
            std::lock_guard lock(m_.mutex());
            logs_.push_back(line);
            m_.notify();
        };
        c.onSignalingStatus = [this](bool online, const std::string&) {
            std::lock_guard lock(m_.mutex());
            online_ = online;
            m_.notify();
        };
        c.onClientConnected = [this](uint8_t, const std::string& who) {
            frames_.clientAdmitted();
            std::lock_guard lock(m_.mutex());
            admitted_.push_back(who);
            m_.notify();
        };
        c.onClientGone = [this] { frames_.clientGone(); };
        c.onKeyframeRequest = [this] { frames_.keyframeRequested(); };
        return c;
    }

    FrameSource& frames_;
    Monitor m_;
    std::vector<std::string> logs_, admitted_;
    bool online_ = false;
    HostSession session_;  // last: stopped first, before what its callbacks touch
};

// Frames as the viewer received them, checked against what the source sent: each one
// byte-identical, IDs increasing, and every gap closed by a keyframe. Returns "" or the fault.
inline std::string checkFrameChain(const std::vector<RecordedFrame>& frames, size_t deltaSize,
                                   size_t keySize) {
    for (size_t i = 0; i < frames.size(); ++i) {
        const VideoHeader& h = frames[i].header;
        if (frames[i].payload != syntheticFrame(h, deltaSize, keySize))
            return "frame " + std::to_string(h.frameId) + " differs from what was sent";
        if (i == 0) {
            if (!h.keyframe)
                return "the first frame is not a keyframe";
            continue;
        }
        const VideoHeader& prev = frames[i - 1].header;
        const bool restarted = h.frameId <= prev.frameId;  // a new admission counts from 0
        if (restarted && (h.frameId != 0 || !h.keyframe))
            return "frame " + std::to_string(h.frameId) + " after " + std::to_string(prev.frameId) +
                   " is out of order";
        if (!restarted && h.frameId != prev.frameId + 1 && !h.keyframe)
            return "a gap before " + std::to_string(h.frameId) + " ends in a delta frame";
    }
    return {};
}

constexpr size_t kDeltaSize = 6'000;
constexpr size_t kKeySize = 24'000;

// A real host with its frame source and a real client, torn down client first.
class EndToEnd : public ::testing::Test {
  protected:
    EndToEnd() : frames(kDeltaSize, kKeySize) {}
    ~EndToEnd() override {
        client.reset();
        frames.stop();
        host.reset();
    }

    void startHost(HostSession::Config config = RecordedHost::lan(), SignalConnector c = {},
                   HostSession::Timing timing = {}) {
        host = std::make_unique<RecordedHost>(std::move(config), frames, std::move(c),
                                              std::move(timing));
        host->session().start();
        frames.run();
    }
    void startClient(ClientSession::Config config, SignalConnector connector = {}) {
        client = std::make_unique<ClientSession>(std::move(config), viewer.callbacks(),
                                                 std::move(connector));
        client->start();
    }
    static ClientSession::Config clientConfig(const std::string& target,
                                              const std::string& server = "",
                                              const std::string& pin = kTestPin) {
        ClientSession::Config c;
        c.target = target;
        c.pin = pin;
        c.serverUrl = server;
        c.codecMask = 1;
        return c;
    }
    // Waits for n more frames than the viewer has now.
    bool moreFrames(size_t n) { return viewer.waitForFrames(viewer.frameCount() + n); }
    void expectUnbrokenChain() {
        EXPECT_EQ(checkFrameChain(viewer.frames(), kDeltaSize, kKeySize), "");
    }

    FrameSource frames;
    std::unique_ptr<RecordedHost> host;
    ClientRecorder viewer;
    std::unique_ptr<ClientSession> client;
};

}  // namespace ov::test
