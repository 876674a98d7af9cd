#pragma once
// The host side of a remote session: one UDP socket with its loop thread, reachable directly,
// through a signaling server or through a rendezvous server; it answers handshakes, admits one
// current client by PIN, sends it video, answers its NACKs and turns its session packets into
// callbacks.
//
// Threads: every public operation may be called from any thread; all but identity and
// localPort only post a task to the session's loop thread and return. Every callback runs on
// that loop thread: callbacks must be quick and must not wait for the session.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "crypto/identity.hpp"
#include "net/signal_socket.hpp"
#include "session/server_settings.hpp"
#include "session/session_clock.hpp"
#include "wire/packet.hpp"
#include "wire/video_frame.hpp"

namespace ov {

constexpr uint16_t kDefaultHostPort = 9000;

class HostSession {
  public:
    struct Config {
        // A signaling URL (http, https, ws, wss) or a rendezvous server host[:port]; empty:
        // reachable on the LAN only.
        std::string serverUrl = defaultServerUrl();
        std::string initialPin;       // empty: a random six-digit PIN
        std::string identityKeyPath;  // UTF-8; empty: a fresh identity that is not stored
        uint16_t port = kDefaultHostPort;
        // The encoder's target rate stays between these (bits per second).
        int64_t minBitsPerSecond = 500'000;
        int64_t maxBitsPerSecond = 15'000'000;
    };

    // Slots in this order; an empty slot drops its event.
    struct Callbacks {
        std::function<void(const std::string& line)> onLog;
        std::function<void(bool online, const std::string& detail)> onSignalingStatus;
        std::function<void(uint8_t codecMask, const std::string& who)> onClientConnected;
        std::function<void()> onClientGone;
        std::function<void()> onKeyframeRequest;
        std::function<void(const InputEvent& event)> onInput;
        std::function<void(const std::string& text)> onClipboardText;
        // Where to save an offered file; empty (or an empty slot) refuses it.
        std::function<std::string(const std::string& name, uint64_t size)> onIncomingFile;
        std::function<void(const std::string& path)> onFileReceived;
        std::function<void(const std::string& text)> onTransferNotice;
        // The encoder's new target rate: the rate controller's less what the sound takes, at
        // admission and whenever it moves by more than 1 %.
        std::function<void(int64_t bitsPerSecond)> onTargetRate;
        // The current client chose the display at index (SelectDisplay); whether there is one
        // is the receiver's to check. Choices of peers not admitted are logged and dropped.
        std::function<void(uint32_t index)> onSelectDisplay;
        // The admitted client's AudioRequest: the audio codecs it plays (0: it wants none).
        // Repeated about once a second while it is connected.
        std::function<void(uint8_t audioCodecs)> onAudioRequest;
    };

    // What a test may replace: the clock behind every time-dependent decision (PIN lockout,
    // peer time-outs, Pong and probe times, transfers), and the length of the second by which
    // the registration, STUN refresh, time-out sweep and reconnect back-off are scheduled.
    using Timing = SessionTiming;

    struct Impl;

    // Loads or makes the identity, picks the PIN and binds the port (any free port when it is
    // taken). Nothing is received before start. An empty connector means no signaling.
    HostSession(Config config, Callbacks callbacks, SignalConnector connector);
    HostSession(Config config, Callbacks callbacks, SignalConnector connector, Timing timing);
    // Stops, then releases everything; no callback runs afterwards.
    ~HostSession();
    HostSession(const HostSession&) = delete;
    HostSession& operator=(const HostSession&) = delete;

    // Once: starts the loop thread, the timers and the step that makes the host reachable.
    void start();
    // Stops the loop (waits for it unless called from a callback) and the signaling; the
    // session is not started again.
    void stop();

    // The PIN a client must send from now on; the lockout is not changed.
    void setPin(const std::string& pin);
    // Ends the current client's session (three Bye packets) if there is one.
    void disconnect();
    // Queues one frame's fragments to the current client in the pacer, which seals and sends
    // them at the pacing rate, and keeps them for NACKs; discarded when no client is admitted.
    // Never blocks: the packets are moved into the task.
    void sendFrame(uint32_t frameIndex, std::vector<IndexedPacket> packets);
    // One encoded AudioFormat or AudioData packet for the current client, ahead of video in
    // the pacer and counted in its rate; dropped unless that client asked for sound. Never
    // retransmitted.
    void sendAudio(Bytes packet);
    void sendClipboardText(const std::string& text);
    // The host's displays and the one shown (DisplayList) to the current client; dropped when
    // no client is admitted.
    void sendDisplayList(std::vector<DisplayInfo> displays, uint32_t current);
    void sendFile(const std::string& path);

    // Any thread: fixed at construction.
    const Identity& identity() const;
    // Empty, or the line that says what happened to an unusable key file (LoadedIdentity);
    // start() also logs it.
    const std::string& identityProblem() const;
    uint16_t localPort() const;

  private:
    friend struct HostSessionAccess;  // tests look at the loop-thread state through it
    std::shared_ptr<Impl> impl_;
};

}  // namespace ov
