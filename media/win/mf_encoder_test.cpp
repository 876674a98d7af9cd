#include "media/win/mf_encoder.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "media/test_pattern.hpp"
#include "media/win/mf_decoder.hpp"
#include "media/win/platform_probe.hpp"
#include "wire/byte_codec.hpp"

namespace ovwin {
namespace {

constexpr int32_t kWidth = 320;
constexpr int32_t kHeight = 240;
constexpr int64_t kFrameNs = 16'666'667;

// The encoder, or why there is none.
std::unique_ptr<H264Encoder> openEncoder(std::string& why) {
    try {
        return std::make_unique<H264Encoder>(kWidth, kHeight, 60, 2000);
    } catch (const std::runtime_error& e) {
        why = e.what();
        return nullptr;
    }
}

TEST(H264Encoder, MissingTransformIsReportedWithTheEncoderStep) {
    std::string why;
    if (openEncoder(why))
        GTEST_SKIP() << "the H.264 encoder transform exists here: creation did not fail";
    EXPECT_TRUE(isCheckHrText(why, "H.264 encoder")) << why;
    if (runningUnderWine()) {
        EXPECT_EQ(why, "H.264 encoder failed (0x80040154)");  // class not registered
    }
}

TEST(H264Encoder, RefusesSettingsNoPictureHas) {
    const ov::EncoderConfig bad[] = {
        {127, 96, 60, 2000}, {128, 95, 60, 2000}, {0, 0, 60, 2000},
        {128, 96, 0, 2000},  {128, 96, 60, 0},
    };
    for (const ov::EncoderConfig& c : bad) {
        try {
            H264Encoder encoder(c);
            ADD_FAILURE() << c.width << "x" << c.height << " accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "H.264 encoder: unsupported settings");
        }
    }
}

// The data holds length-prefixed NAL units and never a parameter set or delimiter.
void expectSlicesOnly(const ov::EncodedFrame& f, int n) {
    size_t i = 0;
    while (i + 4 <= f.data.size()) {
        const size_t length = ov::loadBigEndian32(f.data.data() + i);
        ASSERT_GT(length, 0u) << n;
        ASSERT_LE(i + 4 + length, f.data.size()) << n;
        const int type = f.data[i + 4] & 0x1F;
        EXPECT_TRUE(type != 7 && type != 8 && type != 9) << "frame " << n << " type " << type;
        i += 4 + length;
    }
    EXPECT_EQ(i, f.data.size()) << n;
}

TEST(H264Encoder, EncodesTheTestPatternWithKeyframesWhereForced) {
    std::string why;
    std::unique_ptr<H264Encoder> encoder = openEncoder(why);
    if (!encoder)
        GTEST_SKIP() << "no H.264 encoder transform: " << why;
    std::optional<H264Decoder> decoder;
    try {
        decoder.emplace();
    } catch (const std::runtime_error&) {
        // Decoding what was encoded is checked only where both transforms exist.
    }

    ov::RawFrame raw;
    ov::EncodedFrame out;
    ov::Picture picture;
    int outputs = 0, pictures = 0;
    for (int n = 0; n < 60; ++n) {
        ov::renderTestPattern(raw, kWidth, kHeight, uint64_t(n));
        bool key = false;
        if (!encoder->encode(raw, n * kFrameNs, n == 0 || n == 30, out, key))
            continue;
        if (outputs++ == 0) {
            EXPECT_TRUE(key) << "the first output starts a decode chain";
        }
        EXPECT_EQ(out.parameterSets.size(), key ? 2u : 0u) << n;
        if (key) {
            EXPECT_EQ(out.parameterSets[0][0] & 0x1F, 7);
            EXPECT_EQ(out.parameterSets[1][0] & 0x1F, 8);
        }
        expectSlicesOnly(out, n);
        if (decoder && decoder->decode(out, picture)) {
            ++pictures;
            EXPECT_EQ(picture.width, kWidth);
            EXPECT_EQ(picture.height, kHeight);
        }
    }
    EXPECT_GE(outputs, 50);
    if (decoder) {
        EXPECT_GT(pictures, 0);
    }
}

}  // namespace
}  // namespace ovwin
