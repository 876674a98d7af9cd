#pragma once
// Test support: the codecs this system can really encode and decode (Wine has Media
// Foundation's AAC decoder but no encoder), and what a test says when there is none.

#include <vector>

#include "audio/audio_codec.hpp"

namespace ov::test {

inline constexpr const char* kNoAudioEncoderText =
    "no audio encoder on this system (Wine has no AAC encoder transform); the Media "
    "Foundation encoder's calls are tested over a scripted transform "
    "(AacEncoderOverScriptedTransform)";

inline std::vector<uint8_t> workingAudioCodecs() {
    std::vector<uint8_t> codecs;
    for (uint8_t codec : {kAudioCodecOpus, kAudioCodecAac}) {
        const uint8_t bit = codec == kAudioCodecOpus ? kAudioCodecOpusBit : kAudioCodecAacBit;
        if (!(audioCodecsAvailable() & bit))
            continue;
        try {
            createAudioDecoder(createAudioEncoder(codec)->format());
            codecs.push_back(codec);
        } catch (const AudioCodecError&) {
        }
    }
    return codecs;
}

}  // namespace ov::test
