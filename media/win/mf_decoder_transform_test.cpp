// H264Decoder's Media Foundation calls against a scripted transform registered under the
// decoder's class ID: output types with a display aperture or a default stride, buffers of
// the transform's own, a full input queue and failing outputs, which Wine's decoder does not
// show.

#include <gtest/gtest.h>

#include <stdexcept>

#include "media/nv12_to_bgra.hpp"
#include "media/win/fake_decoder_transform.hpp"
#include "media/win/media_foundation_startup.hpp"
#include "media/win/mf_decoder.hpp"

// Needs the GUID type of the headers above.
#include <codecapi.h>

namespace ovwin {
namespace {

using Log = std::vector<std::string>;

const ov::EncodedFrame kKeyframe{{{0x67, 0x42}, {0x68, 0xCE}}, {0, 0, 0, 3, 0x65, 0x88, 0x80}};
const ov::EncodedFrame kDelta{{}, {0, 0, 0, 2, 0x41, 0x9A}};

class DecoderOverScriptedTransform : public ::testing::Test {
  protected:
    void SetUp() override {
        MediaFoundationStartup();
        registration_ = std::make_unique<test::RegisteredDecoderTransform>(script_);
        ASSERT_TRUE(registration_->registered());
        // Luma and chroma both vary, so rows and pairs out of place show.
        script_.nv12.resize(script_.coded.width, script_.coded.height);
        for (size_t i = 0; i < script_.nv12.data.size(); ++i)
            script_.nv12.data[i] = uint8_t(16 + (i * 37 + i / 64 * 11) % 220);
    }
    void TearDown() override {
        decoder_.reset();
        registration_.reset();
        EXPECT_EQ(script_.alive.load(), 0) << "the transform was not released";
    }

    void open() {
        decoder_ = std::make_unique<H264Decoder>();
        script_.log.clear();
    }
    // What the script's picture looks like when its top-left visible part is shown.
    ov::Picture expected(ov::FrameSize visible) const {
        ov::Picture p;
        const ov::RawFrame& f = script_.nv12;
        ov::nv12ToBgra(
            {f.luma(), size_t(f.width), f.chroma(), size_t(f.width), visible.width, visible.height},
            p, ov::color::Kernel::Scalar);
        return p;
    }

    test::DecoderScript script_;
    std::unique_ptr<test::RegisteredDecoderTransform> registration_;
    std::unique_ptr<H264Decoder> decoder_;
    ov::Picture picture_;
};

TEST_F(DecoderOverScriptedTransform, CreationAsksForLowLatencyAndTheFirstNv12Output) {
    decoder_ = std::make_unique<H264Decoder>();
    EXPECT_EQ(script_.log, (Log{"input type", "available 0", "available 1", "output type NV12",
                                "begin-streaming", "start-of-stream"}));
    UINT32 lowLatency = 0;
    EXPECT_HRESULT_SUCCEEDED(script_.attributes->GetUINT32(CODECAPI_AVLowLatencyMode, &lowLatency));
    EXPECT_EQ(lowLatency, 1u);

    IMFMediaType* in = script_.inputType.Get();
    ASSERT_NE(in, nullptr);
    GUID major{}, subtype{};
    in->GetGUID(MF_MT_MAJOR_TYPE, &major);
    in->GetGUID(MF_MT_SUBTYPE, &subtype);
    EXPECT_EQ(major, MFMediaType_Video);
    EXPECT_EQ(subtype, MFVideoFormat_H264);
    UINT32 interlace = 0;
    in->GetUINT32(MF_MT_INTERLACE_MODE, &interlace);
    EXPECT_EQ(interlace, UINT32(MFVideoInterlace_Progressive));
    UINT64 size = 0;
    EXPECT_HRESULT_FAILED(in->GetUINT64(MF_MT_FRAME_SIZE, &size)) << "the stream tells the size";
}

TEST_F(DecoderOverScriptedTransform, FeedsAnnexBStampedAtSixtiethsOfASecond) {
    open();
    decoder_->decode(kKeyframe, picture_);
    decoder_->decode(kDelta, picture_);
    decoder_->decode(kDelta, picture_);
    ASSERT_EQ(script_.fed.size(), 3u);
    EXPECT_EQ(script_.fed[0], ov::toAnnexB(kKeyframe));
    EXPECT_EQ(script_.fed[1], ov::toAnnexB(kDelta));
    EXPECT_EQ(script_.log[0], "input time 0 duration 166666 bytes 19 of 19");
    EXPECT_EQ(script_.log[2], "input time 166666 duration 166666 bytes 6 of 6");
    EXPECT_EQ(script_.log[4], "input time 333332 duration 166666 bytes 6 of 6");
    EXPECT_EQ(script_.log[1], "output offered 3133440");  // room for 1920 x 1088
}

TEST_F(DecoderOverScriptedTransform, ApertureCropsTheCodedPicture) {
    // As a 1080-row stream comes out of a 1088-row buffer.
    script_.aperture = ov::FrameSize{64, 40};
    open();
    script_.outputs = {S_OK};
    ASSERT_TRUE(decoder_->decode(kKeyframe, picture_));
    EXPECT_EQ(picture_.width, 64);
    EXPECT_EQ(picture_.height, 40);
    EXPECT_EQ(picture_.pixels, expected({64, 40}).pixels);
}

TEST_F(DecoderOverScriptedTransform, WithoutApertureTheCodedSize) {
    open();
    script_.outputs = {S_OK};
    ASSERT_TRUE(decoder_->decode(kKeyframe, picture_));
    EXPECT_EQ(picture_.height, 48);
    EXPECT_EQ(picture_.pixels, expected({64, 48}).pixels);
}

TEST_F(DecoderOverScriptedTransform, RowsAtTheDefaultStride) {
    for (const int32_t stride : {96, -96}) {
        script_.defaultStride = stride;
        script_.aperture = ov::FrameSize{62, 46};
        open();
        script_.outputs = {S_OK};
        ASSERT_TRUE(decoder_->decode(kKeyframe, picture_)) << stride;
        EXPECT_EQ(picture_.pixels, expected({62, 46}).pixels) << stride;
    }
}

TEST_F(DecoderOverScriptedTransform, TwoDimensionalBuffersOfTheTransformsOwn) {
    script_.ownSamples = true;
    script_.aperture = ov::FrameSize{64, 40};
    open();
    script_.outputs = {S_OK};
    ASSERT_TRUE(decoder_->decode(kKeyframe, picture_));
    EXPECT_EQ(script_.log[1], "output");  // nothing offered
    EXPECT_EQ(picture_.pixels, expected({64, 40}).pixels);
}

TEST_F(DecoderOverScriptedTransform, StreamChangeSearchesTheNv12TypeAgain) {
    open();
    script_.aperture = ov::FrameSize{64, 40};  // what the stream turned out to be
    script_.outputs = {MF_E_TRANSFORM_STREAM_CHANGE, S_OK};
    ASSERT_TRUE(decoder_->decode(kKeyframe, picture_));
    EXPECT_EQ(script_.log,
              (Log{"input time 0 duration 166666 bytes 19 of 19", "output offered 3133440",
                   "available 0", "available 1", "output type NV12", "output offered 3133440",
                   "output offered 3133440"}));
    EXPECT_EQ(picture_.height, 40);
}

TEST_F(DecoderOverScriptedTransform, FullTransformIsDrainedThenFedOnceMore) {
    open();
    script_.inputs = {MF_E_NOTACCEPTING, S_OK};
    script_.outputs = {S_OK, MF_E_TRANSFORM_NEED_MORE_INPUT};
    EXPECT_TRUE(decoder_->decode(kDelta, picture_));  // the picture of the first drain counts
    EXPECT_EQ(script_.fed.size(), 2u);
}

TEST_F(DecoderOverScriptedTransform, RefusedInputGivesFalseEvenAfterAPicture) {
    open();
    script_.inputs = {MF_E_NOTACCEPTING, E_FAIL};
    script_.outputs = {S_OK};
    EXPECT_FALSE(decoder_->decode(kDelta, picture_));
    EXPECT_EQ(picture_.width, 64);  // the drained picture stays in the buffer
}

TEST_F(DecoderOverScriptedTransform, FailedOutputOnlyMeansNoPicture) {
    open();
    script_.outputs = {E_FAIL};
    EXPECT_FALSE(decoder_->decode(kKeyframe, picture_));
    script_.inputs = {E_UNEXPECTED};
    EXPECT_FALSE(decoder_->decode(kKeyframe, picture_));
    EXPECT_EQ(picture_.width, 0);
}

TEST_F(DecoderOverScriptedTransform, AtMostEightOutputsAFrame) {
    open();
    script_.outputs = std::deque<HRESULT>(12, S_OK);
    EXPECT_TRUE(decoder_->decode(kDelta, picture_));
    EXPECT_EQ(std::count_if(script_.log.begin(), script_.log.end(),
                            [](const std::string& l) { return l.rfind("output", 0) == 0; }),
              8);
}

TEST_F(DecoderOverScriptedTransform, WithoutNv12NoOutputTypeAndNoPicture) {
    script_.subtypes = {MFVideoFormat_I420, MFVideoFormat_YUY2};
    decoder_ = std::make_unique<H264Decoder>();
    EXPECT_EQ(script_.log, (Log{"input type", "available 0", "available 1", "available 2",
                                "begin-streaming", "start-of-stream"}));
    script_.outputs = {S_OK};
    EXPECT_FALSE(decoder_->decode(kKeyframe, picture_));
}

TEST_F(DecoderOverScriptedTransform, RefusedInputTypeNamesItsStep) {
    script_.setInputTypeResult = MF_E_INVALIDMEDIATYPE;
    try {
        H264Decoder decoder;
        FAIL() << "created";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "decoder input type failed (0xC00D36B4)");
    }
}

}  // namespace
}  // namespace ovwin
