#pragma once
// The host's sound: one audio thread (AudioStreamer) while the admitted client has asked for
// sound, sharing is on and both ends have a codec in common; stopped when the client leaves
// or mutes, or when sharing is turned off. The thread stops by itself when there is no
// sound device, and the log says why.
//
// Threads: any, one at a time (the session's loop thread and the user interface both call
// it; a mutex orders them). Stopping waits for the audio thread's next block, about 10 ms.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "audio/audio_streamer.hpp"

namespace ov {

class HostAudio {
  public:
    struct Config {
        bool share = true;                       // [host] shareAudio, --no-audio
        uint8_t codecs = 0;                      // what this host can encode (audioCodecsAvailable)
        AudioStreamer::OpenCapture openCapture;  // openLoopbackCapture, or a test's device
    };

    HostAudio(Config config, AudioStreamer::Send send, AudioStreamer::Log log);
    ~HostAudio();

    // The admitted client's AudioRequest (mask 0: it muted).
    void clientAsked(uint8_t clientMask);
    void clientGone();
    void setShare(bool share);

    bool share() const;
    // The codec being streamed; 0 when none.
    uint8_t streamingCodec() const;

  private:
    void update();  // with mutex_ held

    Config config_;
    AudioStreamer::Send send_;
    AudioStreamer::Log log_;
    mutable std::mutex mutex_;
    uint8_t clientMask_ = 0;
    uint8_t codec_ = 0;
    uint8_t stream_ = 0;
    std::unique_ptr<AudioStreamer> streamer_;
};

}  // namespace ov
