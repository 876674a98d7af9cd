#pragma once
// The Windows host's H.264 encoder: Windows' own encoder transform in low-latency mode (Main
// profile, constant bit rate, no B-frames, a keyframe every frameRate * 10 frames unless
// one is forced), its Annex B output packed by the shared AccessUnitPacker.

#include <memory>

#include "media/video_encoder.hpp"

namespace ovwin {

// Used by the thread that created it (the host's pipeline thread).
class H264Encoder : public ov::VideoEncoder {
  public:
    // Starts Media Foundation if need be and sets the transform up. Throws std::runtime_error
    // with the checkHr text of the failing step: "H.264 encoder", "encoder output type",
    // "encoder input type".
    H264Encoder(int32_t width, int32_t height, int32_t frameRate, int32_t bitRateKbps);
    explicit H264Encoder(const ov::EncoderConfig& config);
    // Ends the stream and releases the transform.
    ~H264Encoder() override;

    // Throws the checkHr texts of "MFCreateMemoryBuffer", "MFCreateSample", "encoder
    // ProcessInput" and "encoder ProcessOutput", and refuses frames of another size.
    bool encode(const ov::RawFrame& frame, int64_t timeNs, bool forceKeyframe,
                ov::EncodedFrame& out, bool& keyframe) override;
    // Through ICodecAPI, each property only when IsSupported answers S_OK: the mean bit rate,
    // then the buffer size. Without the codec interface, or when the mean bit rate is
    // refused, the old rate and buffer stay.
    void setTargetBitRate(int64_t bitsPerSecond) override;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ovwin
