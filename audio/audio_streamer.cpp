/*
 * Runs a thread that reads captured blocks, encodes them and passes the packets to the send
 * callback, until it is stopped or an audio error is thrown. The constructor starts the thread and
 * the destructor signals and joins it. While it runs, other threads see it only through the atomic
 * stop flag, running flag and frame count.
 */
#include "audio/audio_streamer.hpp"

#include "base/steady_clock.hpp"
#include "wire/packet.hpp"

namespace ov {

AudioStreamer::AudioStreamer(OpenCapture openCapture, uint8_t codec, uint8_t stream, Send send,
                             Log log)
    : send_(std::move(send)), log_(std::move(log)) {
    // Started in the body, when all members are initialised, because run() uses them at once.
    thread_ = std::thread([this, open = std::move(openCapture), codec, stream]() mutable {
        run(std::move(open), codec, stream);
    });
}

AudioStreamer::~AudioStreamer() {
    // The loop sees this after its current read, which is given kReadTimeoutMs, and any encoding
    // and sending under way.
    stop_ = true;
    thread_.join();
}

void AudioStreamer::run(OpenCapture openCapture, uint8_t codec, uint8_t stream) {
    try {
        std::unique_ptr<AudioCapture> capture = openCapture();
        std::unique_ptr<AudioEncoder> encoder = createAudioEncoder(codec);
        Packet format{.type = uint8_t(PacketType::AudioFormat)};
        format.audioFormat = encoder->format();
        format.audioFormat.stream = stream;
        // Encoded once; the periodic repeats send the same bytes.
        const Bytes formatBytes = encodePacket(format);
        if (log_)
            log_("audio: streaming " + std::string(audioCodecName(codec)) + " at " +
                 std::to_string(format.audioFormat.bitRate / 1000) + " kbit/s");
        send_(formatBytes);
        int64_t lastFormat = steadyNowNs();
        Packet data{.type = uint8_t(PacketType::AudioData)};
        data.audio.stream = stream;
        AudioBlock block;
        std::vector<EncodedAudio> frames;
        while (!stop_) {
            if (!capture->read(kReadTimeoutMs, block))
                continue;
            frames.clear();
            // A block may complete no frame or several.
            encoder->encode(block, frames);
            for (EncodedAudio& f : frames) {
                if (f.bytes.empty() || f.bytes.size() > kMaxAudioFrameBytes)
                    continue;  // never one the viewer would refuse
                data.audio.captureTime = uint64_t(f.captureTimeNs);
                data.payload = std::move(f.bytes);
                send_(encodePacket(data));
                // Counted up only for frames sent, so a skipped one leaves no gap for the viewer
                // to conceal.
                ++data.audio.sequence;
                ++frames_;
            }
            const int64_t now = steadyNowNs();
            if (now - lastFormat >= kFormatEveryNs) {
                send_(formatBytes);
                lastFormat = now;
            }
        }
    } catch (const AudioDeviceError& e) {
        if (log_)
            log_(std::string("audio: no sound from this machine: ") + e.what());
    } catch (const AudioCodecError& e) {
        if (log_)
            log_(std::string("audio: the encoder failed: ") + e.what());
    }
    // Reached after a requested stop as well as after a caught error.
    running_ = false;
}

}  // namespace ov
