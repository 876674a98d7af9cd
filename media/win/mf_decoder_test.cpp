#include "media/win/mf_decoder.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "media/testdata/frame_file.hpp"
#include "media/testdata/reference_stream.hpp"
#include "media/win/platform_probe.hpp"

namespace ovwin {
namespace {

constexpr int32_t kWineCodedHeight = 368;  // 360 rows rounded up to whole macroblocks
constexpr size_t kMaxFramesFed = 1024;     // far more than any decoder holds back

std::unique_ptr<ov::VideoDecoder> openDecoder(std::string& why) {
    try {
        return ov::createH264Decoder();
    } catch (const std::runtime_error& e) {
        why = e.what();
        return nullptr;
    }
}

TEST(H264Decoder, MissingTransformIsReportedWithTheDecoderStep) {
    std::string why;
    if (openDecoder(why))
        GTEST_SKIP() << "the H.264 decoder transform exists here: creation did not fail";
    EXPECT_TRUE(isCheckHrText(why, "H.264 decoder")) << why;
}

// The stream of the Linux host's x264 encoder gives, picture for picture, what libavcodec
// gives on Linux. Some decoders hold pictures back (Wine's, one per CPU but one, counting
// the machine's CPUs even where the process may use fewer), so the stream is fed over and
// over until every picture has come out at least once; no drain.
TEST(H264Decoder, DecodesTheLinuxStreamToLibavcodecsPictures) {
    std::string why;
    std::unique_ptr<ov::VideoDecoder> decoder = openDecoder(why);
    if (!decoder)
        GTEST_SKIP() << "no H.264 decoder transform: " << why;
    const std::vector<ov::EncodedFrame> frames =
        ov::test::readFrameFile(ov::test::sourcePath(ov::test::kReferenceStreamFile));
    const std::vector<uint64_t> hashes =
        ov::test::readHashFile(ov::test::sourcePath(ov::test::kReferenceHashesFile));
    ASSERT_EQ(frames.size(), size_t(ov::test::kReferenceFrames));
    ASSERT_EQ(hashes.size(), frames.size());

    ov::Picture picture;
    size_t pictures = 0;  // decoders keep the order: picture k is of frame k mod 12
    for (size_t fed = 0; pictures < frames.size() && fed < kMaxFramesFed; ++fed) {
        if (!decoder->decode(frames[fed % frames.size()], picture))
            continue;
        ASSERT_EQ(picture.width, ov::test::kReferenceWidth) << "picture " << pictures;
        if (picture.height == kWineCodedHeight && runningUnderWine()) {
            // Wine's output type has no display aperture: the whole coded picture comes out,
            // the stream's picture in its top rows.
            picture.resize(picture.width, ov::test::kReferenceHeight);
            RecordProperty("note", "Wine gives the 368-row coded picture; its top 360 compared");
        }
        ASSERT_EQ(picture.height, ov::test::kReferenceHeight) << "picture " << pictures;
        EXPECT_EQ(ov::test::pictureHash(picture), hashes[pictures % frames.size()])
            << "picture " << pictures << " differs from libavcodec's";
        ++pictures;
    }
    EXPECT_GE(pictures, frames.size());
    RecordProperty("pictures", std::to_string(pictures));
}

TEST(H264Decoder, RejectedInputGivesNoPictureAndNoError) {
    std::string why;
    std::unique_ptr<ov::VideoDecoder> decoder = openDecoder(why);
    if (!decoder)
        GTEST_SKIP() << "no H.264 decoder transform: " << why;
    ov::Picture picture;
    EXPECT_FALSE(decoder->decode({}, picture));
    EXPECT_FALSE(decoder->decode({{}, {0, 0, 0, 3, 0xFF, 0xFE, 0xFD}}, picture));
    EXPECT_FALSE(decoder->decode({{}, {0, 0, 0, 9, 0x41}}, picture));  // a length cut short
    EXPECT_EQ(picture.width, 0);
}

}  // namespace
}  // namespace ovwin
