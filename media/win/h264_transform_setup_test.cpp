#include "media/win/h264_transform_setup.hpp"

#include <gtest/gtest.h>

namespace ov {
namespace {

const EncoderConfig kHost{1920, 1080, 60, 15000};  // what the host creates

TEST(H264TransformSetup, HostEncoderSettings) {
    using enum EncoderProperty;
    const std::array<EncoderSetting, kEncoderSettingCount> expected = {{
        {LowLatencyMode, 1},
        {RateControlMode, 0},  // constant bit rate
        {MeanBitRate, 15'000'000},
        {GopSize, 600},
        {DefaultBPictureCount, 0},
        {QualityVsSpeed, 0},          // fastest
        {BufferSize, 2'500'000 / 8},  // ten frame times, in bytes
    }};
    EXPECT_EQ(encoderSettings(kHost), expected);
    EXPECT_EQ(encoderSettings({1280, 720, 30, 4000})[3].value, 300u);
    EXPECT_EQ(kForceKeyFrameSetting, (EncoderSetting{ForceKeyFrame, 1}));
    EXPECT_STREQ(toString(GopSize), "GOP size");
}

TEST(H264TransformSetup, RateChangeSettings) {
    using enum EncoderProperty;
    using Settings = std::array<EncoderSetting, 2>;
    EXPECT_EQ(rateSettings(4'000'000, 60),
              (Settings{{{MeanBitRate, 4'000'000}, {BufferSize, 83'333}}}));
    EXPECT_EQ(rateSettings(500'000, 30),
              (Settings{{{MeanBitRate, 500'000}, {BufferSize, 20'833}}}));
    EXPECT_EQ(rateSettings(100'000'000, 60),
              (Settings{{{MeanBitRate, 100'000'000}, {BufferSize, 2'083'333}}}));
    EXPECT_STREQ(toString(BufferSize), "buffer size");
}

TEST(H264TransformSetup, HostEncoderMediaTypes) {
    const EncoderMediaTypes t = encoderMediaTypes(kHost);
    EXPECT_EQ(t.averageBitRate, 15'000'000u);
    EXPECT_EQ(t.frameSize, 0x0000'0780'0000'0438u);  // 1920 in the high half, 1080 in the low
    EXPECT_EQ(t.frameRate, 0x0000'003C'0000'0001u);  // 60 / 1
    EXPECT_EQ(t.pixelAspectRatio, 0x0000'0001'0000'0001u);
    EXPECT_EQ(t.interlaceMode, 2u);  // progressive
    EXPECT_EQ(t.profile, 77u);       // Main
    EXPECT_EQ(t.yuvMatrix, 1u);      // BT.709
    EXPECT_EQ(t.nominalRange, 2u);   // 16 to 235
    EXPECT_EQ(pairHigh(t.frameSize), 1920u);
    EXPECT_EQ(pairLow(t.frameSize), 1080u);
}

TEST(H264TransformSetup, SampleTimes) {
    EXPECT_EQ(encoderSampleTime(0), 0);
    EXPECT_EQ(encoderSampleTime(16'666'667), 166'666);
    EXPECT_EQ(encoderSampleTime(5'000'000'000'123), 50'000'000'001);
    EXPECT_EQ(encoderSampleDuration(60), 166'666);
    EXPECT_EQ(encoderSampleDuration(30), 333'333);

    DecoderClock clock;
    EXPECT_EQ(clock.next(), 0);
    EXPECT_EQ(clock.next(), 166'666);
    EXPECT_EQ(clock.next(), 333'332);
}

TEST(H264TransformSetup, OfferedOutputBuffers) {
    EXPECT_EQ(encoderOutputBufferSize(kHost, 0), 1920u * 1080u);
    EXPECT_EQ(encoderOutputBufferSize(kHost, 4'000'000), 4'000'000u);
    EXPECT_EQ(kDecoderOutputBufferSize, 3'133'440u);
    EXPECT_EQ(decoderOutputBufferSize(0), 3'133'440u);
    EXPECT_EQ(decoderOutputBufferSize(12'441'600), 12'441'600u);  // 3840 x 2160 NV12
}

TEST(H264TransformSetup, DecodedLayouts) {
    struct Case {
        const char* what;
        FrameSize coded;
        std::optional<FrameSize> aperture;
        std::optional<int32_t> pitch, defaultStride;
        DecodedLayout layout;
    };
    const Case cases[] = {
        {"1080p in a 1088-row buffer",
         {1920, 1088},
         FrameSize{1920, 1080},
         2048,
         1920,
         {1920, 1080, 1088, 2048}},
        {"no aperture: the coded size", {640, 368}, {}, {}, 640, {640, 368, 368, 640}},
        {"no pitch: the default stride",
         {640, 368},
         FrameSize{640, 360},
         {},
         704,
         {640, 360, 368, 704}},
        {"neither: the coded width", {640, 368}, FrameSize{640, 360}, {}, {}, {640, 360, 368, 640}},
        {"negative pitch", {320, 240}, {}, -384, 320, {320, 240, 240, 384}},
        {"negative default stride", {320, 240}, {}, {}, -320, {320, 240, 240, 320}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decodedLayout(c.coded, c.aperture, c.pitch, c.defaultStride), c.layout) << c.what;
}

}  // namespace
}  // namespace ov

namespace ov {
namespace {

TEST(EncoderInputLayout, PadsRowsOnlyAsFarAsTheTransformAsks) {
    struct Case {
        int32_t width, height;
        size_t minimumSize;
        int32_t lumaRows;
        size_t size;
    };
    const size_t tight1080 = RawFrame::byteSize(1920, 1080);
    const size_t padded1080 = RawFrame::byteSize(1920, 1088);
    const Case cases[] = {
        {1920, 1080, 0, 1080, tight1080},            // no size asked: packed tightly
        {1920, 1080, tight1080, 1080, tight1080},    // exactly the picture
        {1920, 1080, padded1080, 1088, padded1080},  // whole macroblock rows
        {1920, 1080, tight1080 + 1, 1082, RawFrame::byteSize(1920, 1082)},
        {1364, 766, RawFrame::byteSize(1364, 768), 768, RawFrame::byteSize(1364, 768)},
        {1920, 1088, padded1080, 1088, padded1080},              // already whole rows
        {1920, 1080, padded1080 + 100, 1088, padded1080 + 100},  // more than rows explain
    };
    for (const Case& c : cases) {
        EncoderConfig config;
        config.width = c.width;
        config.height = c.height;
        const EncoderInputLayout layout = encoderInputLayout(config, c.minimumSize);
        EXPECT_EQ(layout.lumaRows, c.lumaRows) << c.height << " " << c.minimumSize;
        EXPECT_EQ(layout.size, c.size) << c.height << " " << c.minimumSize;
        EXPECT_EQ(layout.tight(),
                  c.lumaRows == c.height && c.size == RawFrame::byteSize(c.width, c.height));
    }
}

TEST(EncoderInputLayout, PaddingRowsRepeatTheLastRowOfEachPlane) {
    RawFrame frame;
    frame.resize(4, 6);
    for (size_t i = 0; i < frame.data.size(); ++i)
        frame.data[i] = uint8_t(i);
    EncoderConfig config;
    config.width = 4;
    config.height = 6;
    const EncoderInputLayout layout = encoderInputLayout(config, RawFrame::byteSize(4, 16));
    ASSERT_EQ(layout.lumaRows, 16);
    Bytes out;
    layOutEncoderInput(frame, layout, out);
    ASSERT_EQ(out.size(), RawFrame::byteSize(4, 16));
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 4; ++x)
            ASSERT_EQ(out[size_t(y) * 4 + x], frame.luma()[size_t(std::min(y, 5)) * 4 + x]) << y;
    // The chroma plane starts after the padded luma rows.
    const uint8_t* uv = out.data() + 4 * 16;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 4; ++x)
            ASSERT_EQ(uv[size_t(y) * 4 + x], frame.chroma()[size_t(std::min(y, 2)) * 4 + x]) << y;
}

}  // namespace
}  // namespace ov
