#pragma once
// The client side of one connection, without its window: the client session, the decode
// thread with its queue, and the current picture that the window paints. The window (Win32 on
// Windows, SDL2 on Linux, none for a headless viewer) gets the session's texts and a "picture
// ready" call through ViewerNotices, paints with present, and forwards input with sendInput.
//
// Threads: construct, start, stop, present, sendInput and destroy on one thread (the
// window's). Notices come from the session's loop thread and the decode thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/outgoing_files.hpp"
#include "clipboard/clipboard_share.hpp"
#include "app/viewer_audio.hpp"
#include "media/decode_queue.hpp"
#include "media/display_roster.hpp"
#include "media/picture.hpp"
#include "media/picture_hand_off.hpp"
#include "media/video_decoder.hpp"
#include "net/signal_socket.hpp"
#include "session/client_session.hpp"

// Texts of the viewer window.
inline constexpr const char* kViewerConnecting = "Connecting\u2026";  // before any status line
inline constexpr const char* kViewerTitlePrefix = "Orvane Remote \u2014 ";
inline constexpr const char* kViewerConnectedPrefix = "Connected (";
inline constexpr const char* kViewerTitleGap = "   ";  // between the target and the stats
// Before the session's final reason when a connection was lost and never regained.
inline constexpr const char* kViewerLostPrefix = "Connection lost and not regained: ";

// The window title: "Orvane Remote — " + target, then three spaces and the statistics line
// once there is one.
std::string viewerTitle(const std::string& target, const std::string& stats);

// The platform's parts. Empty slots take the defaults (defaultViewerPlatform).
struct ViewerPlatform {
    ov::SignalConnector connector;  // empty: no signaling support (LAN addresses only)
    // Runs on the decode thread; throws std::runtime_error when there is no decoder.
    std::function<std::unique_ptr<ov::VideoDecoder>()> createDecoder;
    // Per-thread set-up and tear-down of the decode thread (COM on Windows); may be empty.
    std::function<void()> decodeThreadStart;
    std::function<void()> decodeThreadEnd;
    // The clipboard shared with the host, made on the window's thread; empty: none.
    ov::OpenSystemClipboard openClipboard;
    // The default sound output; empty: no sound.
    ov::ViewerAudio::OpenPlayback openPlayback;
};

// createH264Decoder, the system clipboard, no thread hooks, no connector.
ViewerPlatform defaultViewerPlatform();

// What the window is told. Called on the session's loop thread or the decode thread; each
// must only hand the text on (post it to the window, print it) and return.
struct ViewerNotices {
    std::function<void(const std::string& line)> log;            // status = line
    std::function<void(const std::string& line)> stats;          // the statistics line, each second
    std::function<void(const std::string& reason)> failed;       // final: show it, close the viewer
    std::function<void(const std::string& pathText)> connected;  // status "Connected (" text ")"
    std::function<void(bool active)> reconnecting;  // a lost connection is being regained
    std::function<void()> pictureReady;             // decode thread: a new picture awaits present
    // Any thread: a line about something beside the connection (the clipboard), not its
    // status; empty: log.
    std::function<void(const std::string& line)> note;
    // Loop thread: the host listed its displays anew (displayLabels, currentDisplay).
    std::function<void()> displays;
    // Window thread, in present: the picture painted has another size than the one before.
    std::function<void(int32_t width, int32_t height)> pictureSize;
    // A file of sendFile's: "Sending NAME: 42 %" as it goes, then "Sent NAME" (see
    // OutgoingFiles); also called on the window's thread, from sendFile.
    std::function<void(const std::string& text)> fileProgress;
    // A file that could not be sent: the engine's text ("NAME was refused by the other side").
    std::function<void(const std::string& text)> fileFailed;
};

class ViewerCore {
  public:
    struct Config {
        std::string target;  // a host ID or an address as typed; trailing spaces are dropped
        std::string pin;
        std::string serverUrl;  // as chosen by the application (resolveServerUrl on Windows)
        double simulatedLossPercent = 0;
        double reconnectWindowSeconds = 60.0;  // how long a lost connection is tried again
        // Clipboard text both ways: what the host copies arrives here, and what is copied
        // here goes to the host while the window is active (and when it becomes active).
        bool shareClipboard = true;
        // The display (an index of the host's list) to ask for as soon as the host lists it.
        std::optional<uint32_t> display;
        bool audio = true;        // false: --no-audio, no sound device is opened
        bool audioMuted = false;  // at the start
    };

    ViewerCore(Config config, ViewerNotices notices, ViewerPlatform platform);
    // Stops (if still running): no notice comes afterwards.
    ~ViewerCore();
    ViewerCore(const ViewerCore&) = delete;
    ViewerCore& operator=(const ViewerCore&) = delete;

    // Once: builds the session, starts the decode thread, then starts the session (which
    // resolves the target on this thread).
    void start();
    // Ends the connection: wakes and stops the decode thread, stops the session, joins the
    // thread. Frames still queued are discarded. Idempotent.
    void stop();

    // Paints the current picture: paint(picture, first) runs under the picture mutex, with a
    // picture of width 0 before the first one, and first true exactly once, for the first
    // picture (the window fits itself to it, see firstPictureClientSize). Then reports a
    // picture not yet reported as presented to the session.
    void present(const std::function<void(const ov::Picture& picture, bool first)>& paint);

    // When connected: forwards one input event to the host.
    void sendInput(const ov::InputEvent& event);
    // The window became the active one (true) or stopped being it.
    void windowActivated(bool active);
    // After start, in any state: offers the file (UTF-8 path) to the host, which takes it
    // once connected; reported through fileProgress and fileFailed.
    void sendFile(const std::string& path);
    // Any thread: the files of sendFile still on their way, and those that failed.
    const OutgoingFiles& files() const { return files_; }

    // Any thread: the host's displays as menu labels ("Display 1: NAME (1920 × 1080)"), and
    // the one shown (none before a list, or when the host named none of them).
    std::vector<std::string> displayLabels() const { return displays_.labels(); }
    std::optional<uint32_t> currentDisplay() const { return displays_.current(); }
    // Asks the host for the next (+1) or previous (-1) display, wrapping; nothing with fewer
    // than two. chooseDisplay asks for the display at index of the labels.
    void stepDisplay(int direction);
    void chooseDisplay(size_t index);
    // Any thread after start (viewer_core_audio): mutes or unmutes; a muted viewer asks the
    // host for no sound.
    void setAudioMuted(bool muted);
    bool audioMuted() const;
    // What the sound did so far (empty stats before start or without sound).
    ov::AudioReceiver::Stats audioStats() const;
    // One line on the sound for the summary; empty when none played.
    std::string audioSummary() const;

    const std::string& target() const { return config_.target; }
    // The session's closing summary; only after stop.
    std::string summary() const;
    // A copy of the current picture (width 0 before the first). Only after stop: it takes
    // the pending token without reporting it.
    ov::Picture copyPicture();

    // What the session is configured with (codec mask 1, no device proof, the reconnect
    // window of the config).
    static ov::ClientSession::Config sessionConfig(const Config& config);

  private:
    void decodeThread();
    void onDisplayList(const std::vector<ov::DisplayInfo>& displays, uint32_t current);
    void askForDisplay(std::optional<uint32_t> index);
    void addFileSlots(ov::ClientSession::Callbacks& c);
    void startAudio(ov::ClientSession::Config& session, ov::ClientSession::Callbacks& callbacks);
    void holdForSound(uint64_t captureTime);

    Config config_;
    ViewerNotices notices_;
    ViewerPlatform platform_;
    ov::DecodeQueue queue_;
    ov::PictureHandOff handOff_;
    bool sized_ = false;      // window thread: the first picture was reported
    int32_t shownWidth_ = 0;  // window thread: the size of the picture painted last
    int32_t shownHeight_ = 0;
    ov::DisplayRoster displays_;
    std::atomic<bool> lost_{false};  // loop thread: a lost connection is not regained yet
    OutgoingFiles files_;
    std::thread decoder_;
    std::unique_ptr<ov::ViewerAudio> audio_;  // before the session, whose callbacks feed it
    std::unique_ptr<ov::ClientSession> session_;  // after the queue: onFrame pushes into it
    // After the session: its thread sends through the session; its text arrives from it.
    std::unique_ptr<ov::ClipboardShare> clipboard_;
};

// The client size of a window fitted to its first picture: the picture's own size when it
// fits into 9/10 of the work area, else scaled down to fit, keeping its aspect (1920 x 1080
// on a 1920 x 1040 work area gives 1664 x 936).
struct ClientSize {
    int32_t width = 0;
    int32_t height = 0;
    bool operator==(const ClientSize&) const = default;
};
ClientSize firstPictureClientSize(int32_t pictureWidth, int32_t pictureHeight,
                                  int32_t workAreaWidth, int32_t workAreaHeight);
