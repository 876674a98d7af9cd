// The stream the Windows decoder test decodes under Wine: encoded here by x264, and decoded
// here by libavcodec for the hashes of the pictures the Windows decoder must give. Run with
// OV_WRITE_TESTDATA=1 to rewrite the committed files from a fresh encode.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

#include "media/decoder_fixture.hpp"
#include "media/linux/av_decoder.hpp"
#include "media/linux/x264_encoder.hpp"
#include "media/nv12_to_bgra.hpp"
#include "media/test_pattern.hpp"

namespace ov {
namespace {

constexpr size_t kMaxFixtureBytes = 200 * 1024;
constexpr double kMinPsnrDb = 30.0;

std::vector<EncodedFrame> encodePattern() {
    X264Encoder encoder({fixture::kWidth, fixture::kHeight, 60, fixture::kBitRateKbps});
    std::vector<EncodedFrame> frames;
    RawFrame raw;
    for (int n = 0; n < fixture::kFrames; ++n) {
        renderTestPattern(raw, fixture::kWidth, fixture::kHeight, uint64_t(n));
        EncodedFrame out;
        bool key = false;
        EXPECT_TRUE(encoder.encode(raw, int64_t(n) * 16'666'667, n == 0, out, key)) << n;
        EXPECT_EQ(key, n == 0) << n;
        frames.push_back(std::move(out));
    }
    return frames;
}

// Over the colour bytes of the picture against the BGRA form of test-pattern frame n.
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
        EXPECT_EQ(picture.width, fixture::kWidth);
        EXPECT_EQ(picture.height, fixture::kHeight);
        EXPECT_GT(psnrAgainstPattern(picture, int(n)), kMinPsnrDb) << "frame " << n;
        hashes.push_back(fixture::pictureHash(picture));
    }
    return hashes;
}

void writeFile(const std::string& path, const void* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), std::streamsize(size));
    ASSERT_TRUE(out.good()) << path;
}

TEST(DecoderFixture, CommittedStreamDecodesToTheCommittedPictures) {
    Bytes file, hashFile;
    ASSERT_TRUE(fixture::readFile(fixture::testdataDir() + "/" + fixture::kFramesFile, file));
    ASSERT_TRUE(fixture::readFile(fixture::testdataDir() + "/" + fixture::kHashesFile, hashFile));
    const std::vector<EncodedFrame> frames = fixture::parseFrameFile(file);
    ASSERT_EQ(frames.size(), size_t(fixture::kFrames));
    EXPECT_EQ(frames[0].parameterSets.size(), 2u);  // starts with a keyframe
    for (size_t n = 1; n < frames.size(); ++n)
        EXPECT_TRUE(frames[n].parameterSets.empty()) << n;
    EXPECT_EQ(decodeHashes(frames),
              fixture::parseHashes(std::string(hashFile.begin(), hashFile.end())));
}

TEST(DecoderFixture, FreshEncodeSurvivesTheFileForm) {
    const std::vector<EncodedFrame> frames = encodePattern();
    const Bytes file = fixture::frameFile(frames);
    EXPECT_LT(file.size(), kMaxFixtureBytes);
    EXPECT_EQ(fixture::parseFrameFile(file), frames);
    const std::vector<uint64_t> hashes = decodeHashes(frames);
    EXPECT_EQ(fixture::parseHashes(fixture::hashText(hashes)), hashes);

    if (std::getenv("OV_WRITE_TESTDATA")) {
        const std::string text = fixture::hashText(hashes);
        writeFile(fixture::testdataDir() + "/" + fixture::kFramesFile, file.data(), file.size());
        writeFile(fixture::testdataDir() + "/" + fixture::kHashesFile, text.data(), text.size());
        RecordProperty("written_bytes", std::to_string(file.size()));
    }
}

}  // namespace
}  // namespace ov
