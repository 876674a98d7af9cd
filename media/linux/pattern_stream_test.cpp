// The committed x264 stream that the decoders of every platform are tested with: it decodes
// here to the test pattern it was made from. OV_WRITE_MEDIA_FIXTURES=1 makes it anew.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "media/linux/av_decoder.hpp"
#include "media/linux/x264_encoder.hpp"
#include "media/test_pattern.hpp"
#include "media/testdata/frame_file.hpp"

namespace ov {
namespace {

using namespace ov::test;

double lumaPsnr(const Picture& decoded, const RawFrame& source) {
    // Against the luma of the source: Y = ((47 R + 157 G + 16 B + 128) >> 8) + 16.
    double sum = 0;
    const size_t n = size_t(source.width) * size_t(source.height);
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* p = decoded.pixels.data() + 4 * i;
        const int y = ((47 * p[2] + 157 * p[1] + 16 * p[0] + 128) >> 8) + 16;
        const double d = double(y) - double(source.data[i]);
        sum += d * d;
    }
    return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / (sum / double(n)));
}

TEST(PatternStream, DecodesToTheTestPattern) {
    const std::string path = sourcePath(kPatternStreamFile);
    if (const char* w = std::getenv("OV_WRITE_MEDIA_FIXTURES"); w && *w == '1') {
        X264Encoder encoder({kPatternStreamWidth, kPatternStreamHeight, 60, 500});
        std::vector<EncodedFrame> frames(kPatternStreamFrames);
        RawFrame raw;
        for (int n = 0; n < kPatternStreamFrames; ++n) {
            renderTestPattern(raw, kPatternStreamWidth, kPatternStreamHeight, uint64_t(n));
            bool key = false;
            ASSERT_TRUE(encoder.encode(raw, n, n == 0, frames[size_t(n)], key));
        }
        ASSERT_TRUE(writeFrameFile(path, frames));
    }
    const std::vector<EncodedFrame> frames = readFrameFile(path);
    ASSERT_EQ(frames.size(), size_t(kPatternStreamFrames)) << path;

    AvDecoder decoder;
    Picture picture;
    RawFrame raw;
    for (int n = 0; n < kPatternStreamFrames; ++n) {
        ASSERT_TRUE(decoder.decode(frames[size_t(n)], picture)) << n;
        ASSERT_EQ(picture.width, kPatternStreamWidth);
        ASSERT_EQ(picture.height, kPatternStreamHeight);
        renderTestPattern(raw, kPatternStreamWidth, kPatternStreamHeight, uint64_t(n));
        EXPECT_GT(lumaPsnr(picture, raw), 30.0) << n;
    }
}

}  // namespace
}  // namespace ov
