// MfAacEncoder's Media Foundation calls against a scripted transform registered under the
// encoder's class ID (Wine has no AAC encoder), and the frames it makes through Media
// Foundation's real AAC decoder where the system has one.
#include <gtest/gtest.h>

#include <cmath>

#include "audio/testdata/aac_tone_stream.hpp"
#include "audio/tone.hpp"
#include "audio/win/fake_aac_encoder_transform.hpp"
#include "audio/win/mf_aac_codec.hpp"
#include "media/win/media_foundation_startup.hpp"

namespace ovwin {
namespace {

constexpr int64_t kStartNs = 7'000'000'000;

class AacEncoderOverScriptedTransform : public ::testing::Test {
  protected:
    void SetUp() override {
        MediaFoundationStartup();
        registration_ = std::make_unique<test::RegisteredAacEncoderTransform>(script_);
        ASSERT_TRUE(registration_->registered());
    }
    void TearDown() override {
        registration_.reset();
        EXPECT_EQ(script_.alive.load(), 0) << "the transform was not released";
    }

    // Encodes blocks 10 ms blocks of a 1 kHz tone.
    std::vector<ov::EncodedAudio> encode(MfAacEncoder& encoder, int blocks) {
        std::vector<ov::EncodedAudio> out;
        for (int i = 0; i < blocks; ++i) {
            ov::AudioBlock block{std::vector<float>(ov::kAudioBlockSamples),
                                 kStartNs + i * 10'000'000};
            ov::fillTone(block.samples, 1000, 0.5, int64_t(i) * ov::kAudioBlockFrames);
            encoder.encode(block, out);
        }
        return out;
    }

    test::AacEncoderScript script_;
    std::unique_ptr<test::RegisteredAacEncoderTransform> registration_;
};

TEST_F(AacEncoderOverScriptedTransform, SetsTheDocumentedTypesAndReadsTheConfig) {
    MfAacEncoder encoder(120'000);
    const ov::AudioFormat f = encoder.format();
    EXPECT_EQ(f.codec, ov::kAudioCodecAac);
    EXPECT_EQ(f.frameSamples, 1024);
    EXPECT_EQ(f.bitRate, 128'000u);  // the nearest rate the encoder takes
    EXPECT_EQ(f.config, script_.config);
    EXPECT_TRUE(ov::isPlayableAudioFormat(f));
    ASSERT_GE(script_.log.size(), 2u);
    EXPECT_EQ(script_.log[0], "output type");
    EXPECT_EQ(script_.log[1], "input type");
    UINT32 v = 0;
    script_.outputType->GetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, &v);
    EXPECT_EQ(v, 16000u);
    script_.outputType->GetUINT32(MF_MT_AAC_PAYLOAD_TYPE, &v);
    EXPECT_EQ(v, 0u);  // raw access units
    script_.inputType->GetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, &v);
    EXPECT_EQ(v, 4u);
}

TEST_F(AacEncoderOverScriptedTransform, FeedsPcmByTheBlockAndStampsFramesWithCaptureTimes) {
    script_.units = {{0x01, 0x02}, {0x03}};
    MfAacEncoder encoder;
    const std::vector<ov::EncodedAudio> frames = encode(encoder, 100);
    ASSERT_EQ(script_.fed.size(), 100u);
    for (const ov::Bytes& b : script_.fed)
        ASSERT_EQ(b.size(), size_t(4 * ov::kAudioBlockFrames));
    // Sample times in 100 ns from the stream's start, one block apart.
    EXPECT_NE(std::find(script_.log.begin(), script_.log.end(),
                        "input time 100000 duration 100000 bytes 1920 of 1920"),
              script_.log.end());
    // 16-bit PCM of the tone: its second sample is 0.5 sin(2 pi 1000 / 48000).
    const int16_t second = int16_t(script_.fed[0][4] | (script_.fed[0][5] << 8));
    EXPECT_EQ(second, int16_t(std::lround(0.5 * std::sin(2 * 3.14159265358979 / 48) * 32767)));
    ASSERT_EQ(frames.size(), size_t(100 * 480 / 1024));
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].bytes, script_.units[i % 2]);
        EXPECT_NEAR(double(frames[i].captureTimeNs),
                    double(kStartNs) + double(i) * 1024 * 1e9 / 48000, 100.0)
            << i;
    }
}

TEST_F(AacEncoderOverScriptedTransform, FailuresNameTheirStep) {
    script_.setOutputTypeResult = E_FAIL;
    try {
        MfAacEncoder encoder;
        ADD_FAILURE() << "no error";
    } catch (const ov::AudioCodecError& e) {
        EXPECT_STREQ(e.what(), "AAC encoder output type failed (0x80004005)");
    }
    script_.setOutputTypeResult = S_OK;
    script_.userData = false;
    try {
        MfAacEncoder encoder;
        ADD_FAILURE() << "no error";
    } catch (const ov::AudioCodecError& e) {
        EXPECT_STREQ(e.what(), "AAC encoder gave no AudioSpecificConfig");
    }
}

// The encoder's frames (here the committed tone stream, as the scripted transform hands it
// out) decode through Media Foundation's decoder to the tone.
TEST_F(AacEncoderOverScriptedTransform, ItsFramesDecodeThroughTheSystemsDecoder) {
    script_.config.assign(std::begin(ov::testdata::kAacToneConfig),
                          std::end(ov::testdata::kAacToneConfig));
    script_.units.clear();
    size_t at = 0;
    for (uint16_t size : ov::testdata::kAacToneFrameSizes) {
        script_.units.emplace_back(ov::testdata::kAacToneFrames + at,
                                   ov::testdata::kAacToneFrames + at + size);
        at += size;
    }
    MfAacEncoder encoder;
    const std::vector<ov::EncodedAudio> frames = encode(encoder, 28 * 1024 / 480 + 1);
    ASSERT_EQ(frames.size(), 28u);
    std::unique_ptr<ov::AudioDecoder> decoder;
    try {
        decoder = ov::createAudioDecoder(encoder.format());
    } catch (const ov::AudioCodecError& e) {
        GTEST_SKIP() << "no AAC decoder transform on this system: " << e.what();
    }
    std::vector<float> all, pcm;
    for (const ov::EncodedAudio& f : frames) {
        EXPECT_TRUE(decoder->decode(f.bytes, pcm));
        all.insert(all.end(), pcm.begin(), pcm.end());
    }
    EXPECT_GT(ov::toneShare(std::span<const float>(all.end() - 32'768, all.end()), 1000), 0.45);
}

}  // namespace
}  // namespace ovwin
