#pragma once
// The values the Media Foundation H.264 transforms are set up with and the times their
// samples carry, apart from the transform calls, so they are checked without a transform.

#include <windows.h>
// After windows.h, which they need.
#include <codecapi.h>
#include <mfobjects.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "media/output_size.hpp"
#include "media/raw_frame.hpp"
#include "media/video_encoder.hpp"

namespace ov {

constexpr int64_t kMfTicksPerSecond = 10'000'000;  // Media Foundation times: 100 ns units
constexpr int64_t kNsPerMfTick = 100;

// Media type attribute values.
constexpr uint32_t kMfInterlaceProgressive = MFVideoInterlace_Progressive;
constexpr uint32_t kMfProfileMain = eAVEncH264VProfile_Main;
constexpr uint32_t kMfMatrixBt709 = MFVideoTransferMatrix_BT709;
constexpr uint32_t kMfRange16To235 = MFNominalRange_16_235;
constexpr uint32_t kMfRateControlCbr = eAVEncCommonRateControlMode_CBR;
constexpr uint32_t kMfQualityFastest = 0;  // quality versus speed: all speed

// Frame size, frame rate and pixel aspect ratio are two 32-bit halves of one 64-bit value.
constexpr uint64_t packPair(uint32_t high, uint32_t low) {
    return uint64_t(high) << 32 | low;
}
constexpr uint32_t pairHigh(uint64_t v) {
    return uint32_t(v >> 32);
}
constexpr uint32_t pairLow(uint64_t v) {
    return uint32_t(v);
}

// The codec properties of the encoder; the Windows side maps them to CODECAPI_ GUIDs.
enum class EncoderProperty {
    LowLatencyMode,        // CODECAPI_AVLowLatencyMode, a VT_BOOL
    RateControlMode,       // CODECAPI_AVEncCommonRateControlMode; the rest are VT_UI4
    MeanBitRate,           // CODECAPI_AVEncCommonMeanBitRate, bits per second
    GopSize,               // CODECAPI_AVEncMPVGOPSize, frames
    DefaultBPictureCount,  // CODECAPI_AVEncMPVDefaultBPictureCount
    QualityVsSpeed,        // CODECAPI_AVEncCommonQualityVsSpeed
    ForceKeyFrame,         // CODECAPI_AVEncVideoForceKeyFrame
    BufferSize,            // CODECAPI_AVEncCommonBufferSize, bytes for H.264
};

const char* toString(EncoderProperty property);

struct EncoderSetting {
    EncoderProperty property;
    uint32_t value;
    bool operator==(const EncoderSetting&) const = default;
};

constexpr size_t kEncoderSettingCount = 7;

// Set once at creation, in this order (their results are ignored): low latency on, constant
// bit rate of bitRateKbps * 1000, a keyframe every frameRate * 10 frames, no B-frames, the
// fastest quality setting, a buffer of kRateBufferFrames frame times of the rate.
std::array<EncoderSetting, kEncoderSettingCount> encoderSettings(const EncoderConfig& config);

// A new target rate while streaming: the mean bit rate (which Windows 8 and later accept at
// any time) and the buffer that follows it, for the given clamped rate.
std::array<EncoderSetting, 2> rateSettings(int64_t bitsPerSecond, int32_t frameRate);

// Asks for a keyframe at the next input.
constexpr EncoderSetting kForceKeyFrameSetting{EncoderProperty::ForceKeyFrame, 1};

// The attributes of the encoder's output (H.264) and input (NV12) media types.
struct EncoderMediaTypes {
    uint32_t averageBitRate = 0;    // MF_MT_AVG_BITRATE (output only), bits per second
    uint64_t frameSize = 0;         // MF_MT_FRAME_SIZE: width, height
    uint64_t frameRate = 0;         // MF_MT_FRAME_RATE: frames per second, 1
    uint64_t pixelAspectRatio = 0;  // MF_MT_PIXEL_ASPECT_RATIO: 1, 1
    uint32_t interlaceMode = kMfInterlaceProgressive;
    uint32_t profile = kMfProfileMain;        // MF_MT_MPEG2_PROFILE (output only)
    uint32_t yuvMatrix = kMfMatrixBt709;      // MF_MT_YUV_MATRIX (input only)
    uint32_t nominalRange = kMfRange16To235;  // MF_MT_VIDEO_NOMINAL_RANGE (input only)
};

EncoderMediaTypes encoderMediaTypes(const EncoderConfig& config);

// The encoder's input sample times: the capture time in 100 ns units, and one frame interval.
constexpr int64_t encoderSampleTime(int64_t timeNs) {
    return timeNs / kNsPerMfTick;
}
constexpr int64_t encoderSampleDuration(int32_t frameRate) {
    return kMfTicksPerSecond / frameRate;
}

// The buffer offered to an encoder that wants the caller's output samples.
size_t encoderOutputBufferSize(const EncoderConfig& config, size_t advisedSize);

// How an encoder input buffer holds the picture: rows of the width (the input type's
// MF_MT_DEFAULT_STRIDE), the luma plane over lumaRows rows, then the interleaved chroma over
// lumaRows / 2 rows, in a buffer of size bytes. Media Foundation gives an uncompressed
// input's needed buffer as the input stream's minimum size (MFT_INPUT_STREAM_INFO.cbSize);
// a transform that codes whole macroblock rows may ask for the height padded to 16.
struct EncoderInputLayout {
    int32_t width = 0;
    int32_t height = 0;    // of the picture
    int32_t lumaRows = 0;  // height up to the next multiple of 16
    size_t size = 0;
    bool tight() const { return lumaRows == height && size == RawFrame::byteSize(width, height); }
    bool operator==(const EncoderInputLayout&) const = default;
};

// The layout for a transform whose input stream asks for minimumSize bytes (0: no size asked).
// Rows beyond height only as many as that size needs, up to the next multiple of 16; a
// larger size than even that is given as zero bytes at the end.
EncoderInputLayout encoderInputLayout(const EncoderConfig& config, size_t minimumSize);

// frame (of the layout's size) as the layout holds it; padding rows repeat the last row of
// their plane, so the coded macroblocks under the picture carry its colours.
void layOutEncoderInput(const RawFrame& frame, const EncoderInputLayout& layout, Bytes& out);

// The decoder's input samples are stamped 0, 1/60 s, 2/60 s, ... whatever the host's rate.
constexpr int64_t kDecoderSampleDuration = 166'666;

class DecoderClock {
  public:
    // The time of the next sample fed; each call moves on by one frame.
    int64_t next() {
        const int64_t t = time_;
        time_ += kDecoderSampleDuration;
        return t;
    }

  private:
    int64_t time_ = 0;
};

// Room for one 1920 x 1088 NV12 picture: the least buffer offered to a decoder.
constexpr size_t kDecoderOutputBufferSize = size_t(1920) * 1088 * 3 / 2;

size_t decoderOutputBufferSize(size_t advisedSize);

// The decoder's output picture: its visible size (the minimum display aperture when the type
// has one, its offsets ignored, else the coded size), the coded height where the chroma
// plane starts, and the row stride.
struct DecodedLayout {
    int32_t width = 0;
    int32_t height = 0;
    int32_t codedHeight = 0;
    size_t stride = 0;
    bool operator==(const DecodedLayout&) const = default;
};

// stride: the buffer's two-dimensional pitch when it has one, else the type's default stride,
// else the coded width; negative values count by their magnitude.
DecodedLayout decodedLayout(FrameSize coded, std::optional<FrameSize> aperture,
                            std::optional<int32_t> pitch, std::optional<int32_t> defaultStride);

}  // namespace ov
