#pragma once
// AAC-LC through Media Foundation's AAC encoder and decoder transforms (the program imports
// only system DLLs, so it has no Opus): raw access units, 48 kHz stereo, the
// AudioSpecificConfig in the stream's format, as libavcodec speaks it on Linux.
//
// The encoder takes 16-bit PCM only (its documented input); the decoder gives float or
// 16-bit PCM, whichever it offers first. One access unit decodes to 1024 samples; a
// decoder that holds some back is evened out, so each frame yields exactly its share.

#include <memory>

#include "audio/audio_codec.hpp"

namespace ovwin {

class MfAacEncoder : public ov::AudioEncoder {
  public:
    // Throws ov::AudioCodecError naming the failing step.
    explicit MfAacEncoder(int bitRate = ov::kAacBitRate);
    ~MfAacEncoder() override;
    ov::AudioFormat format() const override;
    void encode(const ov::AudioBlock& block, std::vector<ov::EncodedAudio>& out) override;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class MfAacDecoder : public ov::AudioDecoder {
  public:
    explicit MfAacDecoder(std::span<const uint8_t> config);
    ~MfAacDecoder() override;
    bool decode(std::span<const uint8_t> frame, std::vector<float>& out) override;
    void conceal(std::vector<float>& out) override;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The bit rates the encoder takes (its MF_MT_AUDIO_AVG_BYTES_PER_SECOND values times 8):
// the nearest one to bitRate.
int nearestAacBitRate(int bitRate);

}  // namespace ovwin
