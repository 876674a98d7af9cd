// H264Encoder's Media Foundation calls against a scripted transform registered under the
// encoder's class ID: the set-up, the samples, the drain and the failure texts run as they
// do on Windows, on systems without an encoder of their own (Wine).

#include <gtest/gtest.h>

#include <algorithm>

#include <initializer_list>
#include <set>
#include <stdexcept>
#include <string>

#include "media/test_pattern.hpp"
#include "media/win/fake_encoder_transform.hpp"
#include "media/win/media_foundation_startup.hpp"
#include "media/win/mf_encoder.hpp"

namespace ovwin {
namespace {

using Log = std::vector<std::string>;
using Output = test::EncoderScript::Output;

constexpr HRESULT kFail = E_FAIL;
const ov::Bytes kSps = {0x67, 0x4D, 0x40, 0x1F};
const ov::Bytes kPps = {0x68, 0xEE, 0x3C, 0x80};
const ov::Bytes kIdr = {0x65, 0x88, 0x84, 0x00, 0x21};
const ov::Bytes kSlice = {0x41, 0x9A, 0x02};
const ov::Bytes kAud = {0x09, 0xF0};

ov::Bytes annexB(std::initializer_list<ov::Bytes> units) {
    ov::Bytes out;
    for (const ov::Bytes& u : units) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), u.begin(), u.end());
    }
    return out;
}

ov::Bytes lengthPrefixed(std::initializer_list<ov::Bytes> units) {
    ov::Bytes out;
    for (const ov::Bytes& u : units) {
        const size_t n = u.size();
        out.insert(out.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
        out.insert(out.end(), u.begin(), u.end());
    }
    return out;
}

UINT32 u32(IMFMediaType* t, const GUID& key) {
    UINT32 v = 0;
    EXPECT_HRESULT_SUCCEEDED(t->GetUINT32(key, &v));
    return v;
}
UINT64 u64(IMFMediaType* t, const GUID& key) {
    UINT64 v = 0;
    EXPECT_HRESULT_SUCCEEDED(t->GetUINT64(key, &v));
    return v;
}
GUID guid(IMFMediaType* t, const GUID& key) {
    GUID v{};
    EXPECT_HRESULT_SUCCEEDED(t->GetGUID(key, &v));
    return v;
}

constexpr int32_t kWidth = 64;
constexpr int32_t kHeight = 48;
constexpr size_t kFrameBytes = kWidth * kHeight * 3 / 2;

class EncoderOverScriptedTransform : public ::testing::Test {
  protected:
    void SetUp() override {
        MediaFoundationStartup();
        registration_ = std::make_unique<test::RegisteredEncoderTransform>(script_);
        ASSERT_TRUE(registration_->registered());
        ov::renderTestPattern(frame_, kWidth, kHeight, 3);
    }
    void TearDown() override {
        encoder_.reset();
        registration_.reset();
        EXPECT_EQ(script_.alive.load(), 0) << "the transform was not released";
    }

    // Creates the encoder; the log then starts afresh.
    H264Encoder& open(ov::EncoderConfig config = {kWidth, kHeight, 60, 15000}) {
        encoder_ = std::make_unique<H264Encoder>(config);
        script_.log.clear();
        return *encoder_;
    }
    bool encode(bool force, int64_t timeNs = 16'666'667) {
        return encoder_->encode(frame_, timeNs, force, out_, keyframe_);
    }
    static std::string thrownBy(const std::function<void()>& f) {
        try {
            f();
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "nothing thrown";
    }

    test::EncoderScript script_;
    std::unique_ptr<test::RegisteredEncoderTransform> registration_;
    std::unique_ptr<H264Encoder> encoder_;
    ov::RawFrame frame_;
    ov::EncodedFrame out_;
    bool keyframe_ = false;
};

TEST_F(EncoderOverScriptedTransform, CreationSetsTheTransformUpAsTheHostNeedsIt) {
    encoder_ = std::make_unique<H264Encoder>(1920, 1080, 60, 15000);
    EXPECT_EQ(script_.log, (Log{
                               "codec low-latency bool true",
                               "codec rate-control ui4 0",
                               "codec mean-bit-rate ui4 15000000",
                               "codec gop-size ui4 600",
                               "codec b-pictures ui4 0",
                               "codec quality-vs-speed ui4 0",
                               "codec buffer-size ui4 312500",  // ten frame times, bytes
                               "output type",                   // before the input type
                               "input type",
                               "begin-streaming",
                               "start-of-stream",
                           }));

    IMFMediaType* out = script_.outputType.Get();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(guid(out, MF_MT_MAJOR_TYPE), MFMediaType_Video);
    EXPECT_EQ(guid(out, MF_MT_SUBTYPE), MFVideoFormat_H264);
    EXPECT_EQ(u32(out, MF_MT_AVG_BITRATE), 15'000'000u);
    EXPECT_EQ(u64(out, MF_MT_FRAME_SIZE), UINT64(1920) << 32 | 1080);
    EXPECT_EQ(u64(out, MF_MT_FRAME_RATE), UINT64(60) << 32 | 1);
    EXPECT_EQ(u64(out, MF_MT_PIXEL_ASPECT_RATIO), UINT64(1) << 32 | 1);
    EXPECT_EQ(u32(out, MF_MT_INTERLACE_MODE), UINT32(MFVideoInterlace_Progressive));
    EXPECT_EQ(u32(out, MF_MT_MPEG2_PROFILE), UINT32(eAVEncH264VProfile_Main));

    IMFMediaType* in = script_.inputType.Get();
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(guid(in, MF_MT_MAJOR_TYPE), MFMediaType_Video);
    EXPECT_EQ(guid(in, MF_MT_SUBTYPE), MFVideoFormat_NV12);
    EXPECT_EQ(u64(in, MF_MT_FRAME_SIZE), UINT64(1920) << 32 | 1080);
    EXPECT_EQ(u64(in, MF_MT_FRAME_RATE), UINT64(60) << 32 | 1);
    EXPECT_EQ(u64(in, MF_MT_PIXEL_ASPECT_RATIO), UINT64(1) << 32 | 1);
    EXPECT_EQ(u32(in, MF_MT_INTERLACE_MODE), UINT32(MFVideoInterlace_Progressive));
    EXPECT_EQ(u32(in, MF_MT_YUV_MATRIX), UINT32(MFVideoTransferMatrix_BT709));
    EXPECT_EQ(u32(in, MF_MT_VIDEO_NOMINAL_RANGE), UINT32(MFNominalRange_16_235));
    EXPECT_EQ(u32(in, MF_MT_DEFAULT_STRIDE), 1920u);

    script_.log.clear();
    encoder_.reset();
    EXPECT_EQ(script_.log, (Log{"end-of-stream", "end-streaming"}));
}

TEST_F(EncoderOverScriptedTransform, ThroughThePlatformFactory) {
    std::unique_ptr<ov::VideoEncoder> e = ov::createH264Encoder({kWidth, kHeight, 60, 15000});
    script_.outputs = {{S_OK, annexB({kSps, kPps, kIdr}), true}};
    ASSERT_TRUE(e->encode(frame_, 0, true, out_, keyframe_));
    EXPECT_TRUE(keyframe_);
}

TEST_F(EncoderOverScriptedTransform, KeyframeCarriesTheParameterSetsAndItsSlice) {
    open();
    script_.outputs = {{S_OK, annexB({kAud, kSps, kPps, kIdr}), true}};
    ASSERT_TRUE(encode(true));
    EXPECT_EQ(script_.log, (Log{
                               "codec force-keyframe ui4 1",
                               "input time 166666 duration 166666 bytes 4608 of 4608",
                               "output offered 3072",  // width * height
                               "output offered 3072",  // needs more input
                           }));
    ASSERT_EQ(script_.fed.size(), 1u);
    EXPECT_EQ(script_.fed[0], frame_.data);
    EXPECT_TRUE(keyframe_);
    EXPECT_EQ(out_.parameterSets, (std::vector<ov::Bytes>{kSps, kPps}));
    EXPECT_EQ(out_.data, lengthPrefixed({kIdr}));  // no delimiter
}

// A height that is no multiple of 16 (40 here, as 1080, 802 or 766 on real screens), for a
// transform whose input stream asks for the picture padded to whole macroblock rows: the
// chroma plane must start where the transform looks for it, or the colours of the bottom of
// the picture come out wrong.
TEST_F(EncoderOverScriptedTransform, PictureIsPaddedToTheRowsTheTransformAsksFor) {
    constexpr int32_t kShort = 40;
    ov::renderTestPattern(frame_, kWidth, kShort, 3);
    for (const DWORD asked : {DWORD(0), DWORD(kWidth * 48 * 3 / 2)}) {
        script_.fed.clear();
        script_.inputMinimumSize = asked;
        open({kWidth, kShort, 60, 15000});
        script_.outputs = {{S_OK, annexB({kSps, kPps, kIdr}), true}};
        ASSERT_TRUE(encode(true));
        ASSERT_EQ(script_.fed.size(), 1u);
        const ov::Bytes& fed = script_.fed[0];
        if (asked == 0) {
            EXPECT_EQ(fed, frame_.data);  // nothing asked: packed tightly
            continue;
        }
        ASSERT_EQ(fed.size(), asked);
        const size_t w = kWidth;
        // Luma: the picture's 40 rows, then its last row 8 times.
        for (size_t y = 0; y < 48; ++y)
            ASSERT_TRUE(std::equal(fed.begin() + ptrdiff_t(w * y),
                                   fed.begin() + ptrdiff_t(w * (y + 1)),
                                   frame_.luma() + w * std::min<size_t>(y, kShort - 1)))
                << "luma row " << y;
        // Chroma from row 48 on: its 20 rows, then its last row 4 times.
        for (size_t y = 0; y < 24; ++y)
            ASSERT_TRUE(std::equal(fed.begin() + ptrdiff_t(w * (48 + y)),
                                   fed.begin() + ptrdiff_t(w * (48 + y + 1)),
                                   frame_.chroma() + w * std::min<size_t>(y, kShort / 2 - 1)))
                << "chroma row " << y;
        EXPECT_EQ(u32(script_.inputType.Get(), MF_MT_DEFAULT_STRIDE), UINT32(kWidth));
        EXPECT_EQ(u64(script_.inputType.Get(), MF_MT_FRAME_SIZE), UINT64(kWidth) << 32 | kShort);
    }
}

TEST_F(EncoderOverScriptedTransform, DeltaFrameAfterACleanPointIsNoKeyframe) {
    open();
    script_.outputs = {{S_OK, annexB({kSps, kPps, kIdr}), true},
                       {MF_E_TRANSFORM_NEED_MORE_INPUT},
                       {S_OK, annexB({kSlice})}};
    ASSERT_TRUE(encode(true));
    ASSERT_TRUE(keyframe_);
    // The same offered sample comes back: the previous clean-point mark must not stick.
    ASSERT_TRUE(encode(false, 33'333'333));
    EXPECT_FALSE(keyframe_);
    EXPECT_TRUE(out_.parameterSets.empty());
    EXPECT_EQ(out_.data, lengthPrefixed({kSlice}));
    EXPECT_EQ(script_.log[1], "input time 166666 duration 166666 bytes 4608 of 4608");
    EXPECT_EQ(script_.log[4], "input time 333333 duration 166666 bytes 4608 of 4608");
}

TEST_F(EncoderOverScriptedTransform, ParameterSetsFromTheSequenceHeaderWhenTheOutputHasNone) {
    script_.sequenceHeader = annexB({kSps, kPps});
    open();
    script_.outputs = {{S_OK, annexB({kIdr})}};
    ASSERT_TRUE(encode(true));
    EXPECT_TRUE(keyframe_);
    EXPECT_EQ(out_.parameterSets, (std::vector<ov::Bytes>{kSps, kPps}));
}

TEST_F(EncoderOverScriptedTransform, KeyframeWithoutAnyParameterSetsCarriesNone) {
    open();
    script_.outputs = {{S_OK, annexB({kIdr})}};
    ASSERT_TRUE(encode(true));
    EXPECT_TRUE(keyframe_);
    EXPECT_TRUE(out_.parameterSets.empty());
}

TEST_F(EncoderOverScriptedTransform, FullTransformIsDrainedThenFedOnceMore) {
    open();
    script_.inputs = {MF_E_NOTACCEPTING, S_OK};
    script_.outputs = {
        {S_OK, annexB({kSlice})}, {MF_E_TRANSFORM_NEED_MORE_INPUT}, {S_OK, annexB({kIdr})}};
    ASSERT_TRUE(encode(false));
    EXPECT_EQ(out_.data, lengthPrefixed({kSlice, kIdr}));  // both drains, in order
    EXPECT_EQ(script_.fed.size(), 2u);
}

TEST_F(EncoderOverScriptedTransform, StreamChangeTakesTheFirstAvailableType) {
    open();
    script_.outputs = {{MF_E_TRANSFORM_STREAM_CHANGE}, {S_OK, annexB({kSlice})}};
    ASSERT_TRUE(encode(false));
    EXPECT_EQ(script_.log, (Log{
                               "input time 166666 duration 166666 bytes 4608 of 4608",
                               "output offered 3072",
                               "available 0",
                               "output type",
                               "output offered 3072",
                               "output offered 3072",
                           }));
}

TEST_F(EncoderOverScriptedTransform, NoOutputLeavesTheFrameAsItWas) {
    open();
    out_ = {{kSps}, {1, 2, 3}};
    keyframe_ = true;
    EXPECT_FALSE(encode(false));
    EXPECT_EQ(out_, (ov::EncodedFrame{{kSps}, {1, 2, 3}}));
    EXPECT_TRUE(keyframe_);
}

TEST_F(EncoderOverScriptedTransform, OwnSamplesAndLargerAdvisedBuffers) {
    script_.advisedSize = 10'000;
    open();
    script_.outputs = {{S_OK, annexB({kSlice})}};
    ASSERT_TRUE(encode(false));
    EXPECT_EQ(script_.log[1], "output offered 10000");

    script_.streamFlags = MFT_OUTPUT_STREAM_PROVIDES_SAMPLES;
    script_.log.clear();
    script_.outputs = {{S_OK, annexB({kIdr}), true}};
    ASSERT_TRUE(encode(false));
    EXPECT_EQ(script_.log[1], "output");  // nothing offered
    EXPECT_TRUE(keyframe_);
    EXPECT_EQ(out_.data, lengthPrefixed({kIdr}));
}

TEST_F(EncoderOverScriptedTransform, WithoutCodecInterfaceNothingIsSetOrForced) {
    script_.codecApi = false;
    encoder_ = std::make_unique<H264Encoder>(kWidth, kHeight, 30, 4000);
    EXPECT_EQ(script_.log,
              (Log{"output type", "input type", "begin-streaming", "start-of-stream"}));
    script_.log.clear();
    script_.outputs = {{S_OK, annexB({kSlice})}};
    ASSERT_TRUE(encode(true, 5'000'000'123));
    EXPECT_EQ(script_.log[0], "input time 50000001 duration 333333 bytes 4608 of 4608");
}

TEST_F(EncoderOverScriptedTransform, TargetBitRateChangesWhileStreamingWithoutAKeyframe) {
    open();
    script_.outputs = {{S_OK, annexB({kSps, kPps, kIdr}), true},
                       {MF_E_TRANSFORM_NEED_MORE_INPUT},
                       {S_OK, annexB({kSlice})}};
    ASSERT_TRUE(encode(true));
    script_.log.clear();
    encoder_->setTargetBitRate(4'000'000);
    encoder_->setTargetBitRate(4'000'000);  // unchanged: nothing more is set
    ASSERT_TRUE(encode(false, 33'333'333));
    EXPECT_EQ(script_.log, (Log{
                               "codec mean-bit-rate ui4 4000000",
                               "codec buffer-size ui4 83333",  // ten frame times at 4 Mbit/s
                               "input time 333333 duration 166666 bytes 4608 of 4608",
                               "output offered 3072",
                               "output offered 3072",
                           }));
    EXPECT_FALSE(keyframe_);
    EXPECT_EQ(script_.values["mean-bit-rate"], 4'000'000u);
    EXPECT_EQ(script_.values["buffer-size"], 83'333u);

    // Out of range: the floor and the most any setting allows.
    script_.log.clear();
    encoder_->setTargetBitRate(-1);
    EXPECT_EQ(script_.values["mean-bit-rate"], 500'000u);
    encoder_->setTargetBitRate(int64_t(1) << 40);
    EXPECT_EQ(script_.values["mean-bit-rate"], 100'000'000u);
    EXPECT_EQ(script_.values["buffer-size"], 2'083'333u);
    EXPECT_EQ(script_.log.size(), 4u);
}

TEST_F(EncoderOverScriptedTransform, TargetBitRateSetsOnlyWhatTheCodecHas) {
    struct Case {
        std::set<std::string> unsupported;
        Log expected;
    };
    const Case cases[] = {
        {{"buffer-size"}, {"codec mean-bit-rate ui4 2000000"}},
        {{"mean-bit-rate"}, {}},  // the buffer alone would starve the old rate
    };
    for (const Case& c : cases) {
        script_.unsupported = c.unsupported;
        open();
        encoder_->setTargetBitRate(2'000'000);
        EXPECT_EQ(script_.log, c.expected);
        encoder_.reset();
    }
    script_.unsupported = {};
    script_.codecApi = false;
    open();
    encoder_->setTargetBitRate(2'000'000);
    EXPECT_TRUE(script_.log.empty());
}

TEST_F(EncoderOverScriptedTransform, FailuresNameTheirSteps) {
    script_.setOutputTypeResult = kFail;
    EXPECT_EQ(thrownBy([] { H264Encoder e(kWidth, kHeight, 60, 15000); }),
              "encoder output type failed (0x80004005)");
    script_.setOutputTypeResult = S_OK;
    script_.setInputTypeResult = MF_E_INVALIDMEDIATYPE;
    EXPECT_EQ(thrownBy([] { H264Encoder e(kWidth, kHeight, 60, 15000); }),
              "encoder input type failed (0xC00D36B4)");
    script_.setInputTypeResult = S_OK;

    open();
    script_.inputs = {kFail};
    EXPECT_EQ(thrownBy([&] { encode(false); }), "encoder ProcessInput failed (0x80004005)");
    script_.inputs = {MF_E_NOTACCEPTING, MF_E_NOTACCEPTING};
    EXPECT_EQ(thrownBy([&] { encode(false); }), "encoder ProcessInput failed (0xC00D36B5)");
    script_.outputs = {{S_OK, annexB({kSlice})}, {kFail}};
    EXPECT_EQ(thrownBy([&] { encode(false); }), "encoder ProcessOutput failed (0x80004005)");
}

TEST_F(EncoderOverScriptedTransform, RefusesFramesOfAnotherSize) {
    open();
    ov::renderTestPattern(frame_, kWidth + 2, kHeight, 0);
    EXPECT_EQ(thrownBy([&] { encode(false); }), "H.264 encoder: frame of the wrong size");
    EXPECT_TRUE(script_.fed.empty());
}

}  // namespace
}  // namespace ovwin
