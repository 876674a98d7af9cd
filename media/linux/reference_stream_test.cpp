// The stream the Windows decoder test decodes under Wine: encoded here by x264, and decoded
// here by libavcodec for the hashes of the pictures every decoder must give.
// OV_WRITE_MEDIA_FIXTURES=1 rewrites the committed files from a fresh encode; both at once,
// since x264's sliced threads do not give the same bytes from run to run.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "media/linux/av_decoder.hpp"
#include "media/linux/x264_encoder.hpp"
#include "media/nv12_to_bgra.hpp"
#include "media/test_pattern.hpp"
#include "media/testdata/frame_file.hpp"
#include "media/testdata/reference_stream.hpp"

namespace ov {
namespace {

using namespace ov::test;

constexpr double kMinPsnrDb = 30.0;

std::vector<EncodedFrame> encodePattern() {
    X264Encoder encoder({kReferenceWidth, kReferenceHeight, 60, kReferenceBitRateKbps});
    std::vector<EncodedFrame> frames(kReferenceFrames);
    RawFrame raw;
    for (int n = 0; n < kReferenceFrames; ++n) {
        renderTestPattern(raw, kReferenceWidth, kReferenceHeight, uint64_t(n));
        bool key = false;
        EXPECT_TRUE(encoder.encode(raw, int64_t(n) * 16'666'667, n == 0, frames[size_t(n)], key));
        EXPECT_EQ(key, n == 0) << n;
    }
    return frames;
}

// Over the colour bytes, against the BGRA form of test-pattern frame n.
double psnrAgainstPattern(const Picture& p, int n) {
    RawFrame raw;
    renderTestPattern(raw, p.width, p.height, uint64_t(n));
    Picture source;
    nv12ToBgra(
        {raw.luma(), size_t(raw.width), raw.chroma(), size_t(raw.width), raw.width, raw.height},
        source);
    double sum = 0;
    size_t count = 0;
    for (size_t i = 0; i < p.pixels.size(); ++i) {
        if (i % 4 == 3)
            continue;
        const double d = double(p.pixels[i]) - double(source.pixels[i]);
        sum += d * d;
        ++count;
    }
    return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * double(count) / sum);
}

std::vector<uint64_t> decodeHashes(const std::vector<EncodedFrame>& frames) {
    AvDecoder decoder;
    std::vector<uint64_t> hashes;
    Picture picture;
    for (size_t n = 0; n < frames.size(); ++n) {
        EXPECT_TRUE(decoder.decode(frames[n], picture)) << "frame " << n;
        EXPECT_EQ(picture.width, kReferenceWidth);
        EXPECT_EQ(picture.height, kReferenceHeight);
        EXPECT_GT(psnrAgainstPattern(picture, int(n)), kMinPsnrDb) << "frame " << n;
        hashes.push_back(pictureHash(picture));
    }
    return hashes;
}

TEST(ReferenceStream, FreshEncodeDecodesCloseToThePattern) {
    const std::vector<EncodedFrame> frames = encodePattern();
    const std::vector<uint64_t> hashes = decodeHashes(frames);
    if (const char* w = std::getenv("OV_WRITE_MEDIA_FIXTURES"); w && *w == '1') {
        ASSERT_TRUE(writeFrameFile(sourcePath(kReferenceStreamFile), frames));
        ASSERT_TRUE(writeHashFile(sourcePath(kReferenceHashesFile), hashes));
    }
}

TEST(ReferenceStream, CommittedStreamDecodesToTheCommittedPictures) {
    const std::vector<EncodedFrame> frames = readFrameFile(sourcePath(kReferenceStreamFile));
    ASSERT_EQ(frames.size(), size_t(kReferenceFrames));
    EXPECT_EQ(frames[0].parameterSets.size(), 2u);
    for (size_t n = 1; n < frames.size(); ++n)
        EXPECT_TRUE(frames[n].parameterSets.empty()) << n;
    EXPECT_EQ(decodeHashes(frames), readHashFile(sourcePath(kReferenceHashesFile)));
}

}  // namespace
}  // namespace ov
