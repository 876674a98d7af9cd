#pragma once
// The Linux host's H.264 encoder over x264, set up like the Windows transform: low latency,
// no B-frames, constant bit rate, a keyframe every frameRate * 10 frames unless forced, Main
// profile, the fastest preset. Its Annex B output goes through the shared AccessUnitPacker.

#include <memory>

#include "media/video_encoder.hpp"

namespace ov {

constexpr int kX264Threads = 4;  // sliced threads: each picture comes back from its own call

class X264Encoder : public VideoEncoder {
  public:
    // Throws std::runtime_error when x264 refuses the settings.
    explicit X264Encoder(const EncoderConfig& config);
    ~X264Encoder() override;

    bool encode(const RawFrame& frame, int64_t timeNs, bool forceKeyframe, EncodedFrame& out,
                bool& keyframe) override;
    // x264_encoder_reconfig of the rate, its ceiling and the buffer; refused settings
    // leave the old ones.
    void setTargetBitRate(int64_t bitsPerSecond) override;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ov
