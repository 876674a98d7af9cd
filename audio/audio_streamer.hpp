#pragma once
// The host's audio thread: capture, encode and hand over each frame as an AudioData packet,
// with the stream's AudioFormat first and again every kFormatEveryNs (it travels unreliably,
// like everything else, and a viewer may join a stream late).
//
// When the device cannot be opened or is lost, or the codec fails, the thread logs why and
// ends; the session goes on without sound.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "audio/audio_capture.hpp"
#include "audio/audio_codec.hpp"
#include "wire/byte_codec.hpp"

namespace ov {

class AudioStreamer {
  public:
    static constexpr int64_t kFormatEveryNs = 1'000'000'000;
    static constexpr int kReadTimeoutMs = 50;  // how soon a stop is noticed

    using OpenCapture = std::function<std::unique_ptr<AudioCapture>()>;
    using Send = std::function<void(Bytes packet)>;  // the encoded session packet
    using Log = std::function<void(const std::string&)>;

    // Starts the thread, which opens the capture and the codec's encoder itself. stream
    // numbers this stream for the viewer (a new one for each start). send and log are called
    // on the audio thread.
    AudioStreamer(OpenCapture openCapture, uint8_t codec, uint8_t stream, Send send, Log log);
    // Stops and joins the thread.
    ~AudioStreamer();

    AudioStreamer(const AudioStreamer&) = delete;
    AudioStreamer& operator=(const AudioStreamer&) = delete;

    // False once the thread ended by itself (no device, device lost, codec failure).
    bool running() const { return running_.load(); }
    uint64_t framesSent() const { return frames_.load(); }

  private:
    void run(OpenCapture openCapture, uint8_t codec, uint8_t stream);

    Send send_;
    Log log_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> running_{true};
    std::atomic<uint64_t> frames_{0};
    std::thread thread_;
};

}  // namespace ov
