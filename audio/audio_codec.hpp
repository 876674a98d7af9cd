#pragma once
// The sound codecs between the host's 10 ms blocks and the AudioData frames: an encoder on the
// host's audio thread, a decoder on the viewer. Opus where both ends have it, AAC-LC
// otherwise (the Windows program has only Media Foundation's).

#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

#include "audio/audio_block.hpp"
#include "wire/packet.hpp"

namespace ov {

// A codec that cannot be created, or that failed on data it should have taken.
class AudioCodecError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

constexpr int kOpusBitRate = 96'000;  // within 64-128 kbit/s: transparent for music
constexpr int kAacBitRate = 128'000;
constexpr int kOpusFrameSamples = 480;  // 10 ms: the block, so no block waits for the next
constexpr int kAacFrameSamples = 1024;  // fixed by AAC-LC

// The codec's name in logs and statistics lines.
inline const char* audioCodecName(uint8_t codec) {
    return codec == kAudioCodecOpus ? "Opus" : "AAC-LC";
}

struct EncodedAudio {
    Bytes bytes;
    // The host's clock at the first sample this frame decodes to (the encoder's look-ahead
    // taken off, so the viewer's timing holds across codecs).
    int64_t captureTimeNs = 0;
};

// Used by the one thread that created it (the host's audio thread).
class AudioEncoder {
  public:
    virtual ~AudioEncoder() = default;
    // What the AudioFormat announcement says (stream number 0; the sender sets its own).
    virtual AudioFormat format() const = 0;
    // Takes one 10 ms block and appends the frames it completed (none, one or more) to out.
    // Throws AudioCodecError.
    virtual void encode(const AudioBlock& block, std::vector<EncodedAudio>& out) = 0;
};

// Used by one thread at a time.
class AudioDecoder {
  public:
    virtual ~AudioDecoder() = default;
    // One frame in, its format's frameSamples of interleaved stereo float out (replacing
    // out's content). False when the frame does not decode: out then holds concealment.
    virtual bool decode(std::span<const uint8_t> frame, std::vector<float>& out) = 0;
    // In place of one lost frame: the codec's concealment (Opus), silence (AAC).
    virtual void conceal(std::vector<float>& out) = 0;
};

// The codecs this build encodes and decodes, as AudioRequest's mask bits.
uint8_t audioCodecsAvailable();

// The codec the host streams to a client that asked for mask: Opus when both have it, else
// AAC-LC; 0 when there is none in common.
uint8_t chooseAudioCodec(uint8_t clientMask, uint8_t hostMask);

// The platform's codecs (audio/linux, audio/win). Throw AudioCodecError when the codec is
// missing or the format is not one this program plays (48 kHz stereo, its frame length).
std::unique_ptr<AudioEncoder> createAudioEncoder(uint8_t codec);
std::unique_ptr<AudioDecoder> createAudioDecoder(const AudioFormat& format);

// Whether format is one createAudioDecoder takes: a known codec at 48 kHz stereo with its
// frame length.
bool isPlayableAudioFormat(const AudioFormat& format);

}  // namespace ov
