// Windows: AAC-LC through Media Foundation both ways; no Opus (the program imports only
// system DLLs).
#include "audio/audio_codec.hpp"
#include "audio/win/mf_aac_codec.hpp"

namespace ov {

// The mask has to agree with the two factories below, which accept AAC and throw for other codecs.
uint8_t audioCodecsAvailable() {
    return kAudioCodecAacBit;
}

// The encoder gets no bit rate here, so it runs at its constructor's default, ov::kAacBitRate.
std::unique_ptr<AudioEncoder> createAudioEncoder(uint8_t codec) {
    if (codec != kAudioCodecAac)
        throw AudioCodecError("no encoder for audio codec " + std::to_string(codec));
    return std::make_unique<ovwin::MfAacEncoder>();
}

std::unique_ptr<AudioDecoder> createAudioDecoder(const AudioFormat& format) {
    // Checked before format.config reaches the decoder; an unplayable AAC format fails here too,
    // hence the rate and channels in the text.
    if (!isPlayableAudioFormat(format) || format.codec != kAudioCodecAac)
        throw AudioCodecError("audio format not playable (codec " + std::to_string(format.codec) +
                              ", " + std::to_string(format.sampleRate) + " Hz, " +
                              std::to_string(format.channels) + " channels)");
    return std::make_unique<ovwin::MfAacDecoder>(format.config);
}

}  // namespace ov
