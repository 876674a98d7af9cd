#include "audio/audio_codec.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "audio/codec_test_support.hpp"
#include "audio/tone.hpp"

namespace ov {
namespace {

constexpr int64_t kStartNs = 5'000'000'000;
constexpr int64_t kBlockNs = 10'000'000;
constexpr double kToneHz = 1000;

TEST(AudioCodecChoice, OpusWhenBothHaveItElseAac) {
    struct Case {
        uint8_t client, host, expect;
    };
    const Case cases[] = {
        {kAudioCodecOpusBit | kAudioCodecAacBit, kAudioCodecOpusBit | kAudioCodecAacBit,
         kAudioCodecOpus},
        {kAudioCodecAacBit, kAudioCodecOpusBit | kAudioCodecAacBit, kAudioCodecAac},
        {kAudioCodecOpusBit | kAudioCodecAacBit, kAudioCodecAacBit,
         kAudioCodecAac},  // Windows host
        {kAudioCodecOpusBit, kAudioCodecAacBit, 0},
        {0, kAudioCodecOpusBit | kAudioCodecAacBit, 0},  // a muted viewer
        {0xFC, 0xFF, 0},                                 // bits nobody defined yet
    };
    for (const Case& c : cases)
        EXPECT_EQ(chooseAudioCodec(c.client, c.host), c.expect)
            << int(c.client) << " " << int(c.host);
}

TEST(AudioCodecChoice, OnlyFormatsThisProgramPlays) {
    const AudioFormat opus{.codec = kAudioCodecOpus, .frameSamples = 480};
    const AudioFormat aac{.codec = kAudioCodecAac, .frameSamples = 1024};
    EXPECT_TRUE(isPlayableAudioFormat(opus));
    EXPECT_TRUE(isPlayableAudioFormat(aac));
    AudioFormat f = opus;
    f.sampleRate = 44100;
    EXPECT_FALSE(isPlayableAudioFormat(f));
    f = opus;
    f.channels = 1;
    EXPECT_FALSE(isPlayableAudioFormat(f));
    f = opus;
    f.frameSamples = 960;
    EXPECT_FALSE(isPlayableAudioFormat(f));
    f = aac;
    f.frameSamples = 480;
    EXPECT_FALSE(isPlayableAudioFormat(f));
    f.codec = 9;
    EXPECT_FALSE(isPlayableAudioFormat(f));
    EXPECT_THROW(createAudioDecoder(f), AudioCodecError);
    EXPECT_THROW(createAudioEncoder(9), AudioCodecError);
}

struct Decoded {
    std::vector<float> samples;  // the whole stream, frames one after another
    int64_t firstCaptureNs = 0;  // of samples[0]
    std::vector<int64_t> frameTimes;
};

// Encodes `blocks` 10 ms blocks of silence for `silentBlocks`, then the tone, and decodes
// every frame, concealing those lost(i) says were lost.
template <class Lost>
Decoded roundTrip(uint8_t codec, int blocks, int silentBlocks, Lost lost) {
    std::unique_ptr<AudioEncoder> encoder = createAudioEncoder(codec);
    const AudioFormat format = encoder->format();
    EXPECT_EQ(format.codec, codec);
    EXPECT_TRUE(isPlayableAudioFormat(format));
    std::unique_ptr<AudioDecoder> decoder = createAudioDecoder(format);
    std::vector<EncodedAudio> frames;
    for (int i = 0; i < blocks; ++i) {
        AudioBlock block{std::vector<float>(kAudioBlockSamples, 0.0f), kStartNs + i * kBlockNs};
        if (i >= silentBlocks)
            fillTone(block.samples, kToneHz, 0.5, int64_t(i - silentBlocks) * kAudioBlockFrames);
        encoder->encode(block, frames);
    }
    Decoded d;
    std::vector<float> pcm;
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_FALSE(frames[i].bytes.empty());
        EXPECT_LE(frames[i].bytes.size(), kMaxAudioFrameBytes);
        if (lost(i))
            decoder->conceal(pcm);
        else
            EXPECT_TRUE(decoder->decode(frames[i].bytes, pcm)) << i;
        EXPECT_EQ(pcm.size(), size_t(format.frameSamples) * 2);
        d.samples.insert(d.samples.end(), pcm.begin(), pcm.end());
        d.frameTimes.push_back(frames[i].captureTimeNs);
    }
    if (!frames.empty())
        d.firstCaptureNs = frames[0].captureTimeNs;
    return d;
}

std::string codecName(uint8_t codec) {
    return codec == kAudioCodecOpus ? "Opus" : "AAC";
}

#define SKIP_WITHOUT_CODECS()               \
    if (test::workingAudioCodecs().empty()) \
    GTEST_SKIP() << test::kNoAudioEncoderText

std::vector<uint8_t> availableCodecs() {
    return test::workingAudioCodecs();
}

// Each codec carries a tone: after the codec's start-up the decoded sound holds its
// frequency and nothing much else, at about the level it went in.
TEST(AudioCodecRoundTrip, ATonePassesEveryCodec) {
    SKIP_WITHOUT_CODECS();
#ifndef _WIN32
    ASSERT_EQ(availableCodecs().size(), 2u);  // Linux has Opus and AAC-LC both ways
#endif
    for (uint8_t codec : availableCodecs()) {
        SCOPED_TRACE(codecName(codec));
        Decoded d = roundTrip(codec, 100, 0, [](size_t) { return false; });
        ASSERT_GT(d.samples.size(), size_t(48000));  // most of a second came out
        // The last half second, clear of any priming.
        std::span<const float> tail(d.samples.end() - 48000, d.samples.end());
        EXPECT_GT(toneShare(tail, kToneHz), 0.45);
        EXPECT_LT(toneShare(tail, 3 * kToneHz), 0.01);
        EXPECT_NEAR(std::sqrt(4 * tonePower(tail, kToneHz)), 0.5, 0.1);  // the amplitude
        // Frame times step by the frame length (to the nanosecond's rounding).
        const double frameNs = double(d.samples.size() / 2 / d.frameTimes.size()) * 1e9 / 48000;
        for (size_t i = 1; i < d.frameTimes.size(); ++i)
            EXPECT_NEAR(double(d.frameTimes[i] - d.frameTimes[i - 1]), frameNs, 2.0) << i;
    }
}

// The frames' capture times name the moment their first decoded sample was captured,
// whatever the codec's delay: the tone's onset comes out where it went in.
TEST(AudioCodecRoundTrip, CaptureTimesFollowTheCodecDelay) {
    SKIP_WITHOUT_CODECS();
    for (uint8_t codec : availableCodecs()) {
        SCOPED_TRACE(codecName(codec));
        constexpr int kSilent = 30;
        Decoded d = roundTrip(codec, 80, kSilent, [](size_t) { return false; });
        size_t onset = 0;
        while (onset < d.samples.size() / 2 && std::fabs(d.samples[2 * onset]) < 0.05)
            ++onset;
        ASSERT_LT(onset, d.samples.size() / 2);
        const int64_t outAt = d.firstCaptureNs + int64_t(onset) * 1'000'000'000 / 48000;
        const int64_t inAt = kStartNs + kSilent * kBlockNs;
        EXPECT_NEAR(double(outAt - inAt), 0.0, 2'000'000.0);  // within 2 ms
    }
}

// A lost frame in twenty: Opus conceals it with sound that goes on with the tone, AAC with
// silence; both keep the stream's length, so what follows stays on time.
TEST(AudioCodecRoundTrip, LostFramesAreConcealedInPlace) {
    SKIP_WITHOUT_CODECS();
    for (uint8_t codec : availableCodecs()) {
        SCOPED_TRACE(codecName(codec));
        Decoded whole = roundTrip(codec, 200, 0, [](size_t) { return false; });
        Decoded holed = roundTrip(codec, 200, 0, [](size_t i) { return i > 10 && i % 20 == 0; });
        ASSERT_EQ(holed.samples.size(), whole.samples.size());
        std::span<const float> tail(holed.samples.end() - 96000, holed.samples.end());
        EXPECT_GT(toneShare(tail, kToneHz), codec == kAudioCodecOpus ? 0.4 : 0.3);
    }
}

TEST(AudioCodecRoundTrip, DamagedFramesDecodeToConcealmentNotACrash) {
    SKIP_WITHOUT_CODECS();
    for (uint8_t codec : availableCodecs()) {
        SCOPED_TRACE(codecName(codec));
        std::unique_ptr<AudioEncoder> encoder = createAudioEncoder(codec);
        std::unique_ptr<AudioDecoder> decoder = createAudioDecoder(encoder->format());
        const size_t frameSamples = size_t(encoder->format().frameSamples) * 2;
        std::vector<float> pcm;
        const std::vector<Bytes> junk = {
            {0xFF}, Bytes(kMaxAudioFrameBytes, 0xFF), {0x00, 0x01}, Bytes(300, 0x5A)};
        for (const Bytes& j : junk) {
            decoder->decode(j, pcm);
            EXPECT_EQ(pcm.size(), frameSamples);
            for (float v : pcm)
                ASSERT_TRUE(std::isfinite(v));
        }
    }
}

}  // namespace
}  // namespace ov
