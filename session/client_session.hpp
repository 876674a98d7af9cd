#pragma once
// The viewer side of a remote session: finds the host (by address, or by host ID through a
// signaling or rendezvous server), probes and picks a path, checks the host's identity, sends
// the PIN, reconnects after a lost connection, and then receives video, sends input and
// requests, and keeps the connection's statistics.
//
// Threads: every public operation may be called from any thread and only posts a task to the
// session's loop thread (start resolves the target on the calling thread first). Every
// callback runs on that loop thread; callbacks must be quick (onFrame only queues the frame).

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/signal_socket.hpp"
#include "session/server_settings.hpp"
#include "session/session_clock.hpp"
#include "wire/packet.hpp"
#include "wire/video_frame.hpp"

namespace ov {

class ClientSession {
  public:
    struct Config {
        // A host ID, or an IPv4 address or host name with an optional ":port".
        std::string target;
        std::string pin;
        // A signaling URL, a rendezvous server host[:port], or empty (LAN only).
        std::string serverUrl = defaultServerUrl();
        uint8_t codecMask = 3;  // sent in Auth; bit 0: H.264
        // Sealed datagrams from the host discarded unopened, in percent, to simulate loss.
        double simulatedLossPercent = 0;
        // Key file of this device's identity for DeviceProof; empty: no device proof.
        std::string deviceKeyPath;
        std::string deviceName = "Device";
        // After a successful PIN check, ask the host to remember this device.
        bool rememberDevice = false;
        // How long a lost connection is retried; 0 or less: not at all.
        double reconnectWindowSeconds = 60.0;
        // The audio codecs this viewer plays (AudioRequest's mask); 0: it asks for no sound.
        uint8_t audioCodecs = 0;
    };

    // Slots in this order; any may be empty.
    struct Callbacks {
        std::function<void(const std::string& line)> onLog;
        // The session ended for good; raised at most once.
        std::function<void(const std::string& reason)> onFailed;
        std::function<void(const std::string& line)> onStats;
        // The first successful PIN check of the session only.
        std::function<void(const std::string& pathText)> onConnected;
        // True when a lost connection starts reconnecting, false once reconnected.
        std::function<void(bool active)> onReconnecting;
        // A complete frame of an unbroken chain; false when it could not be taken, which
        // makes the session wait for (and ask for) a keyframe.
        std::function<bool(const EncodedFrame& frame, const VideoHeader& header)> onFrame;
        std::function<void(const std::string& text)> onClipboardText;
        // Where to save an offered file; empty (or an empty slot) refuses it.
        std::function<std::string(const std::string& name, uint64_t size)> onIncomingFile;
        std::function<void(const std::string& path)> onFileReceived;
        std::function<void(const std::string& text)> onTransferNotice;
        std::function<void(const Bytes& data)> onHostData;
        std::function<void(const std::vector<DisplayInfo>& displays, uint32_t current)>
            onDisplayList;
        std::function<void(const std::string& hostIdText, const std::array<uint8_t, 6>& hardware,
                           const std::vector<uint32_t>& addresses)>
            onWakeInfo;
        std::function<void(bool flag)> onHostFlag;
        std::function<void(const std::vector<WindowInfo>& windows)> onWindowList;
        // This side's files as they go: another tenth acknowledged by the host, every byte
        // acknowledged, or the transfer failed (unreadable, refused, no answer). The same
        // events also reach onTransferNotice as text.
        std::function<void(const std::string& name, uint64_t done, uint64_t total)> onFileProgress;
        std::function<void(const std::string& name)> onFileSent;
        std::function<void(const std::string& text)> onTransferError;
        // An AudioFormat or AudioData packet while connected, with the estimated offset of
        // the host's clock from ours (host minus local, nanoseconds).
        std::function<void(const Packet& packet, int64_t hostMinusLocalNs)> onAudio;
    };

    // What a test may replace: the clock behind every time-dependent decision (time-outs,
    // pacing, probe and ping times, statistics), and the length of the second by which the
    // reconnect back-off and the STUN wait are scheduled.
    using Timing = SessionTiming;

    struct Impl;

    // Builds the session and its loop on any free port; nothing is sent before start. An
    // empty connector means no signaling support.
    ClientSession(Config config, Callbacks callbacks, SignalConnector connector);
    ClientSession(Config config, Callbacks callbacks, SignalConnector connector, Timing timing);
    // Stops, then releases everything; no callback runs afterwards.
    ~ClientSession();
    ClientSession(const ClientSession&) = delete;
    ClientSession& operator=(const ClientSession&) = delete;

    // Once: starts the loop, resolves the target (blocking the caller for a name lookup) and
    // begins the first connection attempt.
    void start();
    // Closes the signaling connection, stops the session and its loop (waits for the loop
    // unless called from a callback). Raises no callback; the session is not started again.
    void stop();

    // When connected: one Input packet.
    void sendInput(const InputEvent& event);
    // A frame was shown; the presentation time is read here, on the caller's thread. With an
    // onFrame slot these calls are the frames the statistics line counts.
    void framePresented(uint64_t captureTime);
    // The decoder lost the chain: wait for and ask for a keyframe.
    void decodeFailed();
    // When connected: clipboard text through the transfer engine.
    void sendClipboardText(const std::string& text);
    // In any state: a file, by path, or an open descriptor under a name and size.
    void sendFile(const std::string& path);
    void sendFd(int fd, const std::string& name, uint64_t size);
    // When connected: the host requests.
    void requestWindows();
    void selectWindow(uint32_t id);
    void requestScreen(int width, int height);  // each clamped to 0...65535
    void unlock(const std::string& text);
    void sendPower(PowerCommand command);
    void selectDisplay(uint32_t index);
    // The audio codecs to ask for from now on (0: mute); sent at once when connected, and
    // with each ClientReady.
    void setAudioCodecs(uint8_t audioCodecs);

    // The multi-line summary of the whole session. Reads the session unguarded: only while
    // the loop is not running (before start or after stop).
    std::string summary() const;

    // Any thread: the UDP port the session's socket is bound to.
    uint16_t localPort() const;

  private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace ov
