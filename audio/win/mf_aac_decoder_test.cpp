// Media Foundation's AAC decoder on the committed AAC-LC stream of a tone (made by
// libavcodec's encoder, as a Linux host sends it).
#include <gtest/gtest.h>

#include "audio/testdata/aac_tone_stream.hpp"
#include "audio/tone.hpp"
#include "audio/win/mf_aac_codec.hpp"

namespace ovwin {
namespace {

TEST(MfAacDecoder, DecodesALinuxHostsStreamToItsTone) {
    std::unique_ptr<MfAacDecoder> decoder;
    try {
        decoder = std::make_unique<MfAacDecoder>(ov::testdata::kAacToneConfig);
    } catch (const ov::AudioCodecError& e) {
        GTEST_SKIP() << "no AAC decoder transform on this system: " << e.what();
    }
    std::vector<float> all, pcm;
    size_t at = 0;
    for (uint16_t size : ov::testdata::kAacToneFrameSizes) {
        EXPECT_TRUE(decoder->decode({ov::testdata::kAacToneFrames + at, size}, pcm));
        ASSERT_EQ(pcm.size(), size_t(2 * ov::kAacFrameSamples));
        all.insert(all.end(), pcm.begin(), pcm.end());
        at += size;
    }
    std::span<const float> tail(all.end() - 2 * 16'384, all.end());
    EXPECT_GT(ov::toneShare(tail, ov::testdata::kAacToneHz), 0.45);
    EXPECT_LT(ov::toneShare(tail, 3 * ov::testdata::kAacToneHz), 0.01);
}

}  // namespace
}  // namespace ovwin
