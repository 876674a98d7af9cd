/*
 * Decides, from masks and announced formats alone, which codec to stream and which formats can be
 * played, without creating a codec.
 */
#include "audio/audio_codec.hpp"

namespace ov {

uint8_t chooseAudioCodec(uint8_t clientMask, uint8_t hostMask) {
    // Unknown bits may survive this, but no branch tests them: 0xFC with 0xFF gives 0.
    const uint8_t common = clientMask & hostMask;
    if (common & kAudioCodecOpusBit)
        return kAudioCodecOpus;
    if (common & kAudioCodecAacBit)
        return kAudioCodecAac;
    return 0;
}

bool isPlayableAudioFormat(const AudioFormat& format) {
    if (format.sampleRate != uint32_t(kAudioSampleRate) || format.channels != kAudioChannels)
        return false;
    switch (format.codec) {
        case kAudioCodecOpus:
            return format.frameSamples == kOpusFrameSamples;
        case kAudioCodecAac:
            return format.frameSamples == kAacFrameSamples;
        default:
            return false;
    }
}

}  // namespace ov
