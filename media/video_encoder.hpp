#pragma once
// The host's H.264 encoder: NV12 frames in, access units in the ov::EncodedFrame form out.

#include <cstdint>
#include <memory>

#include "media/raw_frame.hpp"
#include "wire/video_frame.hpp"

namespace ov {

struct EncoderConfig {
    int32_t width = 0;  // fixed for the encoder's life
    int32_t height = 0;
    int32_t frameRate = 60;
    int32_t bitRateKbps = 15000;  // constant bit rate at the start; see setTargetBitRate
    // A keyframe every frameRate * 10 frames unless one is forced earlier.
    int32_t gopSize() const { return frameRate * 10; }
};

// Used by the one thread that created it (the host's pipeline thread).
class VideoEncoder {
  public:
    virtual ~VideoEncoder() = default;

    // Feeds one frame (of the configured size) captured at timeNs and collects what the
    // encoder has ready. True when out now holds an access unit with non-empty data; keyframe
    // tells whether it starts a new decode chain (then out carries [SPS, PPS]). On false, out
    // may have been cleared. Throws std::runtime_error when the encoder fails.
    virtual bool encode(const RawFrame& frame, int64_t timeNs, bool forceKeyframe,
                        EncodedFrame& out, bool& keyframe) = 0;

    // Sets the target bit rate from the next frame on; called on the encoding thread. The
    // rate is clamped to [kMinBitRate, kMaxBitRate] (media/bit_rate_limits.hpp), the
    // rate-control buffer follows it (kRateBufferFrames), and no keyframe is forced: the
    // stream goes on as it was. An encoder that cannot change its rate while streaming
    // keeps the old one.
    virtual void setTargetBitRate(int64_t bitsPerSecond) = 0;
};

// The platform's H.264 encoder: low latency, no B-frames, Main profile or lower, constant
// bit rate with a buffer of kRateBufferFrames frame times. Throws std::runtime_error when it cannot
// be created.
std::unique_ptr<VideoEncoder> createH264Encoder(const EncoderConfig& config);

}  // namespace ov
