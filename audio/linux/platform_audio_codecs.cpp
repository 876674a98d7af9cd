// Linux: Opus and AAC-LC both ways.
#include "audio/audio_codec.hpp"
#include "audio/linux/av_aac_codec.hpp"
#include "audio/linux/opus_codec.hpp"

namespace ov {

// Keep these bits in step with the cases in createAudioEncoder, which throws for a codec it has no
// case for.
uint8_t audioCodecsAvailable() {
    return kAudioCodecOpusBit | kAudioCodecAacBit;
}

std::unique_ptr<AudioEncoder> createAudioEncoder(uint8_t codec) {
    switch (codec) {
        case kAudioCodecOpus:
            return std::make_unique<OpusAudioEncoder>();
        case kAudioCodecAac:
            return std::make_unique<AvAacEncoder>();
        default:
            throw AudioCodecError("unknown audio codec " + std::to_string(codec));
    }
}

// The format check has to come first: past it, whatever is not Opus goes to the AAC decoder with
// no further test, so a new playable codec needs its own branch here.
std::unique_ptr<AudioDecoder> createAudioDecoder(const AudioFormat& format) {
    if (!isPlayableAudioFormat(format))
        throw AudioCodecError("audio format not playable (codec " + std::to_string(format.codec) +
                              ", " + std::to_string(format.sampleRate) + " Hz, " +
                              std::to_string(format.channels) + " channels)");
    if (format.codec == kAudioCodecOpus)
        return std::make_unique<OpusAudioDecoder>();
    // Only this decoder is given format.config; the Opus one is built without arguments.
    return std::make_unique<AvAacDecoder>(format.config);
}

}  // namespace ov
