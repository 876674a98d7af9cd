#pragma once
// The viewer's side of the sound stream: the host's format announcements and frames in,
// decoded in order (lost frames concealed in their place, never waited for), into the jitter
// buffer that the playback device pulls from.
//
// Hostile or broken input is dropped quietly and counted: frames before a format or of
// another stream, repeated or older sequence numbers, an announcement that changes the
// stream it names, a format this program does not play. Memory stays within the jitter
// buffer's bound whatever arrives.
//
// Threads: onPacket, setClockOffset and setVideoDelay on one thread (the session's
// callbacks); fill on the device's; stats on any.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "audio/audio_codec.hpp"
#include "audio/jitter_buffer.hpp"
#include "wire/packet.hpp"

namespace ov {

class AudioReceiver {
  public:
    using DecoderFactory = std::function<std::unique_ptr<AudioDecoder>(const AudioFormat&)>;
    using Log = std::function<void(const std::string&)>;

    static constexpr int kMaxConcealedFrames = 5;  // a longer gap is left to silence
    static constexpr size_t kDelayHistory = 6000;  // playout delays kept for percentiles
    static constexpr int kMaxOldInARow = 8;        // then the numbering is taken as restarted

    struct Stats {
        uint64_t framesDecoded = 0;
        uint64_t framesConcealed = 0;  // lost, damaged or undecodable frames
        uint64_t framesDropped = 0;    // no stream, another stream, repeated or old
        uint64_t formatsRejected = 0;  // unplayable, or changed under the same stream
        uint64_t streams = 0;          // formats taken
        JitterBuffer::Stats jitter;
        int64_t targetDelayNs = 0;  // for the device's last reported delay
        int64_t delayP50Ns = 0;     // capture to speaker, over the last kDelayHistory fills
        int64_t delayP95Ns = 0;
        int64_t lastDelayNs = 0;  // of the last fill that played sound
        bool playing = false;     // a stream with a decoder is in place
    };

    explicit AudioReceiver(DecoderFactory makeDecoder = createAudioDecoder, Log log = {});

    // AudioFormat and AudioData packets; others are ignored. nowNs: our steady clock.
    void onPacket(const Packet& packet, int64_t nowNs);
    void setClockOffset(int64_t hostMinusLocalNs);
    void setVideoDelay(int64_t delayNs);

    // The playback device's pull (AudioPlayback::Fill with the device's delay).
    void fill(std::span<float> out, int64_t nowNs, int64_t outputDelayNs);

    Stats stats() const;
    // Device thread's last word, cheaply: the delay from capture to speaker of the last fill,
    // when it played sound; 0 when it did not.
    int64_t playingDelayNs() const;

  private:
    void onFormat(const AudioFormat& format);
    void onData(const AudioHeader& header, std::span<const uint8_t> frame, int64_t nowNs);
    void push(int64_t index, int64_t captureNs, int64_t nowNs, bool measured);

    DecoderFactory makeDecoder_;
    Log log_;

    // The receiving thread's own.
    std::unique_ptr<AudioDecoder> decoder_;
    std::vector<float> pcm_;
    bool haveFormat_ = false;
    AudioFormat format_;
    bool haveSequence_ = false;
    uint32_t lastSequence_ = 0;
    int64_t lastFrame_ = 0;  // its frame number from the stream's first
    int oldInARow_ = 0;

    mutable std::mutex mutex_;  // guards what follows
    JitterBuffer buffer_;
    Stats stats_;
    int64_t lastOutputDelayNs_ = 0;
    bool lastFillPlayed_ = false;
    std::vector<int64_t> delays_;  // a ring of kDelayHistory
    size_t nextDelay_ = 0;
};

}  // namespace ov
