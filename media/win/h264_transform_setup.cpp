#include "media/win/h264_transform_setup.hpp"

#include <algorithm>
#include <cstdlib>

#include "media/bit_rate_limits.hpp"

namespace ov {

namespace {

constexpr uint32_t kBitsPerKbit = 1000;
constexpr uint32_t kNoBPictures = 0;
constexpr int64_t kBitsPerByte = 8;

uint32_t bufferBytes(int64_t bitsPerSecond, int32_t frameRate) {
    return uint32_t(rateBufferBits(bitsPerSecond, frameRate) / kBitsPerByte);
}

}  // namespace

const char* toString(EncoderProperty property) {
    switch (property) {
        case EncoderProperty::LowLatencyMode:
            return "low-latency mode";
        case EncoderProperty::RateControlMode:
            return "rate control mode";
        case EncoderProperty::MeanBitRate:
            return "mean bit rate";
        case EncoderProperty::GopSize:
            return "GOP size";
        case EncoderProperty::DefaultBPictureCount:
            return "B-picture count";
        case EncoderProperty::QualityVsSpeed:
            return "quality versus speed";
        case EncoderProperty::ForceKeyFrame:
            return "force keyframe";
        case EncoderProperty::BufferSize:
            return "buffer size";
    }
    return "?";
}

std::array<EncoderSetting, kEncoderSettingCount> encoderSettings(const EncoderConfig& config) {
    return {{
        {EncoderProperty::LowLatencyMode, 1},
        {EncoderProperty::RateControlMode, kMfRateControlCbr},
        {EncoderProperty::MeanBitRate, uint32_t(config.bitRateKbps) * kBitsPerKbit},
        {EncoderProperty::GopSize, uint32_t(config.gopSize())},
        {EncoderProperty::DefaultBPictureCount, kNoBPictures},
        {EncoderProperty::QualityVsSpeed, kMfQualityFastest},
        {EncoderProperty::BufferSize,
         bufferBytes(int64_t(config.bitRateKbps) * kBitsPerKbit, config.frameRate)},
    }};
}

std::array<EncoderSetting, 2> rateSettings(int64_t bitsPerSecond, int32_t frameRate) {
    return {{
        {EncoderProperty::MeanBitRate, uint32_t(bitsPerSecond)},
        {EncoderProperty::BufferSize, bufferBytes(bitsPerSecond, frameRate)},
    }};
}

EncoderMediaTypes encoderMediaTypes(const EncoderConfig& config) {
    EncoderMediaTypes t;
    t.averageBitRate = uint32_t(config.bitRateKbps) * kBitsPerKbit;
    t.frameSize = packPair(uint32_t(config.width), uint32_t(config.height));
    t.frameRate = packPair(uint32_t(config.frameRate), 1);
    t.pixelAspectRatio = packPair(1, 1);
    return t;
}

size_t encoderOutputBufferSize(const EncoderConfig& config, size_t advisedSize) {
    return std::max(size_t(config.width) * size_t(config.height), advisedSize);
}

EncoderInputLayout encoderInputLayout(const EncoderConfig& config, size_t minimumSize) {
    EncoderInputLayout layout{config.width, config.height, config.height, 0};
    const size_t w = size_t(config.width);
    const int32_t padded = (config.height + 15) / 16 * 16;
    // Two luma rows carry one chroma row of the same width: 3 * w bytes per two rows.
    const size_t rowPairs = (minimumSize + 3 * w - 1) / (3 * w);
    layout.lumaRows = int32_t(std::clamp<int64_t>(int64_t(rowPairs) * 2, config.height, padded));
    layout.size = std::max(RawFrame::byteSize(config.width, layout.lumaRows), minimumSize);
    return layout;
}

void layOutEncoderInput(const RawFrame& frame, const EncoderInputLayout& layout, Bytes& out) {
    const size_t w = size_t(layout.width);
    const size_t h = size_t(layout.height);
    const size_t rows = size_t(layout.lumaRows);
    out.assign(layout.size, 0);
    const uint8_t* luma = frame.luma();
    const uint8_t* chroma = frame.chroma();
    std::copy(luma, luma + w * h, out.begin());
    for (size_t y = h; y < rows; ++y)
        std::copy(luma + w * (h - 1), luma + w * h, out.begin() + ptrdiff_t(w * y));
    uint8_t* uv = out.data() + w * rows;
    std::copy(chroma, chroma + w * h / 2, uv);
    for (size_t y = h / 2; y < rows / 2; ++y)
        std::copy(chroma + w * (h / 2 - 1), chroma + w * h / 2, uv + w * y);
}

size_t decoderOutputBufferSize(size_t advisedSize) {
    return std::max(advisedSize, kDecoderOutputBufferSize);
}

DecodedLayout decodedLayout(FrameSize coded, std::optional<FrameSize> aperture,
                            std::optional<int32_t> pitch, std::optional<int32_t> defaultStride) {
    const FrameSize visible = aperture.value_or(coded);
    int64_t stride = coded.width;
    if (pitch)
        stride = *pitch;
    else if (defaultStride)
        stride = *defaultStride;
    return {visible.width, visible.height, coded.height, size_t(std::llabs(stride))};
}

}  // namespace ov
