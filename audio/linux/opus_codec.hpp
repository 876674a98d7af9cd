#pragma once
// Opus through libopus at 48 kHz stereo in 10 ms frames, in its restricted low-delay mode
// (2.5 ms of look-ahead; music and speech alike).

#include "audio/audio_codec.hpp"

struct OpusEncoder;
struct OpusDecoder;

namespace ov {

class OpusAudioEncoder : public AudioEncoder {
  public:
    explicit OpusAudioEncoder(int bitRate = kOpusBitRate);
    ~OpusAudioEncoder() override;
    AudioFormat format() const override;
    void encode(const AudioBlock& block, std::vector<EncodedAudio>& out) override;

  private:
    OpusEncoder* encoder_ = nullptr;
    int bitRate_;
    int64_t lookaheadNs_ = 0;
};

class OpusAudioDecoder : public AudioDecoder {
  public:
    OpusAudioDecoder();
    ~OpusAudioDecoder() override;
    bool decode(std::span<const uint8_t> frame, std::vector<float>& out) override;
    void conceal(std::vector<float>& out) override;

  private:
    OpusDecoder* decoder_ = nullptr;
};

}  // namespace ov
