#pragma once
// The viewer's sound: the playback device pulling from an AudioReceiver, what to ask the
// host for (the codecs this viewer plays; none when muted or without an output device), and
// the video's delay, so the sound waits for the picture it belongs to.
//
// The output device opens when the host's first sound arrives. No output device: the
// session goes on without sound, the log says why, deviceFailed runs (the viewer then tells
// the host to stop) and the host is not asked again.
//
// Threads: onPacket and videoPresented on the session's loop thread; setMuted, requestMask
// and stats on any.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "audio/audio_playback.hpp"
#include "audio/audio_receiver.hpp"

namespace ov {

class ViewerAudio {
  public:
    using OpenPlayback = std::function<std::unique_ptr<AudioPlayback>(AudioPlayback::Fill)>;
    using Log = std::function<void(const std::string&)>;

    static constexpr double kVideoDelaySmoothing = 1.0 / 32;  // of each presented frame's
    static constexpr int64_t kMaxVideoLeadNs = 25'000'000;    // picture before its sound
    static constexpr int64_t kMaxVideoHoldNs = 100'000'000;

    struct Config {
        bool enabled = true;                 // false: --no-audio; no device is opened
        uint8_t codecs = 0;                  // what this viewer decodes (audioCodecsAvailable)
        OpenPlayback openPlayback;           // openDefaultPlayback, or a test's device
        bool muted = false;                  // at the start (the Windows menu's state)
        std::function<void()> deviceFailed;  // on the opening thread; may be empty
    };

    ViewerAudio(Config config, Log log);
    ~ViewerAudio();

    // What AudioRequest carries now.
    uint8_t requestMask() const;
    // Returns the new request mask.
    uint8_t setMuted(bool muted);
    bool muted() const { return muted_.load(); }
    // Closes the device (and waits for its opening); what was measured stays. Idempotent.
    void stopDevice();
    // Whether the device is open (it opens with the host's first sound).
    bool hasDevice() const { return open_.load(); }

    // Loop thread: an AudioFormat or AudioData packet, with the session's clock offset
    // (host minus ours).
    void onPacket(const Packet& packet, int64_t nowNs, int64_t hostMinusLocalNs);
    // The window's thread: a frame captured at captureTime (host clock) reached the screen
    // at presentedNs (ours).
    void videoPresented(uint64_t captureTime, int64_t presentedNs);
    // The decode thread, before a picture captured at captureTime (host clock) is shown at
    // nowNs: how long to hold it so that it runs at most kMaxVideoLeadNs ahead of its sound
    // (the sound path has its frame, the device's buffer and the jitter margin to cover,
    // loopback video a few milliseconds). 0 while no sound plays or when muted; at most
    // kMaxVideoHoldNs.
    int64_t videoHoldNs(uint64_t captureTime, int64_t nowNs) const;
    // The video's smoothed delay from capture to screen; 0 before any frame.
    int64_t videoDelayNs() const { return int64_t(videoDelayNs_.load()); }
    // The codec of the stream being played (0: none yet).
    uint8_t codec() const { return codec_.load(); }

    AudioReceiver::Stats stats() const { return receiver_.stats(); }

  private:
    void openDevice();

    Config config_;
    Log log_;
    AudioReceiver receiver_;
    std::atomic<bool> muted_;
    std::atomic<int64_t> outputDelayNs_{0};  // the device's, once it is open
    std::atomic<int64_t> offsetNs_{0};       // the session's last estimate, host minus ours
    std::atomic<double> videoDelayNs_{0};
    std::atomic<uint8_t> codec_{0};
    std::atomic<bool> usable_;       // enabled, and the device did not fail to open
    std::atomic<bool> open_{false};  // playback_ is in place
    bool openStarted_ = false;       // the receiving thread's own
    std::thread opener_;
    std::mutex deviceMutex_;
    std::unique_ptr<AudioPlayback> playback_;  // last: pulls from the rest
};

}  // namespace ov
