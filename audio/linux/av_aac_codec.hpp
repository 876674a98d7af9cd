#pragma once
// AAC-LC through libavcodec at 48 kHz stereo, raw access units of 1024 samples with the
// AudioSpecificConfig in the format: what the Windows program's Media Foundation speaks.

#include <memory>

#include "audio/audio_codec.hpp"
#include "audio/capture_timeline.hpp"

namespace ov {

class AvAacEncoder : public AudioEncoder {
  public:
    explicit AvAacEncoder(int bitRate = kAacBitRate);
    ~AvAacEncoder() override;
    AudioFormat format() const override;
    void encode(const AudioBlock& block, std::vector<EncodedAudio>& out) override;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class AvAacDecoder : public AudioDecoder {
  public:
    // config: the stream's AudioSpecificConfig.
    explicit AvAacDecoder(std::span<const uint8_t> config);
    ~AvAacDecoder() override;
    bool decode(std::span<const uint8_t> frame, std::vector<float>& out) override;
    void conceal(std::vector<float>& out) override;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ov
