#pragma once
// The host side of the application: owns the host session, streams the screen (or the test
// pattern) to each admitted client from a pipeline thread of its own, replays the client's
// input while control is allowed, and reports status texts and the banner state.
//
// The platform plugs in through HostPlatform (screen source, encoder, injector output, the
// pipeline thread's set-up, the signaling connector) and HostNotices (status, banner, debug
// output); tests plug in fakes.
//
// Threads: construct, start, setPin, setAllowControl, disconnect and destroy on one thread
// (the user-interface thread); setTargetBitRate from any. The session's loop thread runs the
// callbacks; the pipeline thread only calls sendFrame and disconnect of the session.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/host_audio.hpp"
#include "clipboard/clipboard_share.hpp"
#include "input/injector_output.hpp"
#include "input/input_injector.hpp"
#include "media/bit_rate_limits.hpp"
#include "media/display_watch.hpp"
#include "media/frame_source.hpp"
#include "media/video_encoder.hpp"
#include "net/signal_socket.hpp"
#include "session/host_session.hpp"
#include "transfer/incoming_file_policy.hpp"

struct HostFileHooks;

// Status texts of the host side.
inline constexpr const char* kStatusReady = "Ready: waiting for a connection";
inline constexpr const char* kStatusOfflinePrefix = "Offline: ";
inline constexpr const char* kStatusOfflineSuffix = " (LAN/IP still works)";
inline constexpr const char* kStatusControlledPrefix = "Being controlled (";
inline constexpr const char* kStatusSessionEnded = "Session ended: waiting for a connection";
inline constexpr const char* kStatusCaptureFailed = "Screen capture failed: ";
inline constexpr const char* kDebugPrefix = "[host] ";
inline constexpr const char* kNoH264Line = "client did not list H.264; sending it anyway";

// The encoder's settings; each access unit is cut with ov::kFecGroup and ov::kFragmentPayload.
// The bit rate is where a new host starts; setTargetBitRate moves it.
inline constexpr int32_t kPipelineFrameRate = 60;
inline constexpr int32_t kPipelineBitRateKbps = 15000;
inline constexpr int64_t kStillScreenResendNs = 1'000'000'000;  // a still screen: 1 frame/s

// The platform's parts. Every factory runs on the thread that uses what it makes: openSource
// and createEncoder on the pipeline thread (between pipelineThreadStart and
// pipelineThreadEnd), openInjectorOutput in the constructor. Empty slots take the defaults
// of the platform being built (defaultHostPlatform).
struct HostPlatform {
    // The frame source of one client's pipeline: the test pattern when synthetic, else the
    // screen. Throws std::runtime_error when the screen cannot be captured.
    std::function<std::unique_ptr<ov::FrameSource>(bool synthetic)> openSource;
    // Throws std::runtime_error when the encoder cannot be created.
    std::function<std::unique_ptr<ov::VideoEncoder>(const ov::EncoderConfig&)> createEncoder;
    // Where the client's input goes; null (or a factory that throws) drops all input.
    std::function<std::unique_ptr<ov::InjectorOutput>()> openInjectorOutput;
    // Per-thread set-up and tear-down of the pipeline thread (COM on Windows); may be empty.
    std::function<void()> pipelineThreadStart;
    std::function<void()> pipelineThreadEnd;
    // The signaling connector of the session; empty: no signaling support.
    ov::SignalConnector connector;
    // Steady-clock nanoseconds of the pipeline (capture times, the still-screen second);
    // empty: the steady clock of the event loop.
    std::function<int64_t()> clock;
    // The clipboard shared with the client, made on the constructor's thread; empty: none.
    ov::OpenSystemClipboard openClipboard;
    // The loopback of this machine's sound, opened on the audio thread; empty: no sound.
    ov::AudioStreamer::OpenCapture openAudioCapture;
};

// The default slots: media's openScreenCapture / TestPatternSource, createH264Encoder and
// makeSystemInjectorOutput; no thread hooks, no connector, the steady clock.
HostPlatform defaultHostPlatform();

// How the host side reaches its user. Called on the session's loop thread or the pipeline
// thread; each must only hand the text on (post it to a window, print it).
struct HostNotices {
    std::function<void(const std::string& text)> status;  // the main window's status label
    std::function<void(bool shown)> banner;               // the "being controlled" banner
    // Complete debug lines, "[host] " + line + "\n" (OutputDebugStringA on Windows).
    std::function<void(const std::string& text)> debugOutput;
    // A file from the partner arrived ("Received NAME in FOLDER") or could not be saved; the
    // banner on Windows. Empty: the status text says it.
    std::function<void(const std::string& text)> fileNotice;
};

class HostController {
  public:
    struct Config {
        bool synthetic = false;  // encode the test pattern instead of the screen
        ov::HostSession::Config session;
        bool allowControl = true;  // from the settings at start-up
        // Clipboard text both ways with the admitted client while control is allowed.
        bool shareClipboard = true;
        // The highest target bit rate; the lowest is ov::kMinBitRate.
        int64_t maxBitRate = ov::kDefaultMaxBitRate;
        // Files from the partner, received while control is allowed into receiveFolder
        // (empty: the user's Downloads folder).
        bool acceptFiles = true;
        std::string receiveFolder;
        bool shareAudio = true;  // [host] shareAudio, --no-audio
    };

    // Builds the session (not started) and the injector. An empty initial PIN becomes a
    // random one.
    HostController(Config config, HostPlatform platform, HostNotices notices);
    // Stops the pipeline and the session, joins the pipeline thread, releases what the client
    // held pressed and releases the session.
    ~HostController();
    HostController(const HostController&) = delete;
    HostController& operator=(const HostController&) = delete;

    // Starts the session once, after the first PIN was set.
    void start();
    // The PIN a client must give from now on.
    void setPin(const std::string& pin);
    std::string pin() const;
    // Any thread: whether received input is replayed. Switching it off releases every key
    // and button the client holds, since their releases will be dropped.
    void setAllowControl(bool allow);
    bool allowControl() const { return allowControl_.load(); }
    // The constructor's thread: whether clipboard text is shared (with control allowed).
    void setShareClipboard(bool share);
    bool shareClipboard() const;
    // Ends the current client's session, if any.
    void disconnect();
    // Any thread: whether a client that asks hears this machine's sound (host_controller_audio).
    void setShareAudio(bool share);
    bool shareAudio() const;

    // Any thread: fixed at construction.
    const ov::Identity& identity() const;
    uint16_t localPort() const;
    ov::HostSession& session() { return *session_; }

    // Any thread: the encoder's target bit rate, clamped to [ov::kMinBitRate, maxBitRate].
    // The pipeline thread hands it to its encoder before the next frame when it changed
    // (no keyframe is forced); a new pipeline or encoder starts at the last value. Below
    // 2 Mbit/s the picture is halved in each direction, whole again from 3 Mbit/s, at most
    // one switch in 5 s (ov::PictureSizePolicy); each switch starts a new encoder with a
    // keyframe, as a change of the screen's size does.
    void setTargetBitRate(int64_t bitsPerSecond);
    int64_t targetBitRate() const { return targetBitRate_.load(); }

    // Any thread: whether a pipeline thread is meant to run (a client is being served).
    bool streaming() const { return running_.load(); }

  private:
    ov::HostSession::Callbacks callbacks();
    std::unique_ptr<ov::ClipboardShare> makeClipboard(bool share);
    HostFileHooks fileHooks();
    std::unique_ptr<ov::HostAudio> makeAudio(bool share);
    void onClientConnected(uint8_t codecMask, const std::string& who);
    void onClientGone();
    void releaseInput();
    void restartPipeline();
    void stopPipeline();
    void startPipeline();
    void runPipeline();
    void pipelinePasses(ov::FrameSource& source);
    void followDisplays(ov::FrameSource& source, int64_t nowNs);
    std::unique_ptr<ov::VideoEncoder> createEncoder(int32_t width, int32_t height,
                                                    int64_t bitsPerSecond) const;
    void status(const std::string& text) const;
    void debug(const std::string& line) const;
    int64_t now() const;

    const bool synthetic_;
    const int64_t maxBitRate_;
    HostPlatform platform_;
    HostNotices notices_;
    // The loop thread's input callbacks, and setAllowControl's release on its caller's thread.
    std::mutex injectorMutex_;
    ov::InputInjector injector_;  // under injectorMutex_
    std::atomic<bool> allowControl_;
    std::atomic<bool> running_{false};
    std::atomic<bool> keyframeRequested_{true};
    std::atomic<int64_t> targetBitRate_;
    ov::DisplayWatch displayWatch_;  // choices from the loop thread, polls by the pipeline
    const ov::IncomingFilePolicy filePolicy_;  // the session's file slots use it
    std::thread pipeline_;  // the loop thread's callbacks; the destructor once the loop stopped
    std::mutex sendMutex_;  // clearing running and a pipeline's sendFrame exclude each other
    mutable std::mutex pinMutex_;
    std::string pin_;
    std::unique_ptr<ov::HostAudio> audio_;      // sends through session_: stopped before it goes
    std::unique_ptr<ov::HostSession> session_;  // its callbacks use the members above
    // After the session: its thread sends through the session; its text arrives from it.
    std::unique_ptr<ov::ClipboardShare> clipboard_;
};
