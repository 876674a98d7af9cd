// The committed AAC-LC stream of a tone (audio/testdata/aac_tone_stream.hpp), which the
// Windows tests feed to Media Foundation's decoder, decodes here to that tone too. With
// OV_WRITE_AAC_REFERENCE=1 the test writes the stream anew from libavcodec's encoder first.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "audio/linux/av_aac_codec.hpp"
#include "audio/testdata/aac_tone_stream.hpp"
#include "audio/tone.hpp"

namespace ov {
namespace {

// Encodes the tone block by block until 28 AAC frames are out, then overwrites the header in the
// source tree. The tone frequency and the arrays the test reads come from the header as compiled
// in, so a rewritten stream is decoded only after the next build.
void writeReference() {
    AvAacEncoder encoder;
    std::vector<EncodedAudio> frames;
    for (int i = 0; frames.size() < 28; ++i) {
        AudioBlock block{std::vector<float>(kAudioBlockSamples), i * 10'000'000};
        fillTone(block.samples, testdata::kAacToneHz, 0.5, int64_t(i) * kAudioBlockFrames);
        encoder.encode(block, frames);
    }
    std::ofstream f(std::string(OV_SOURCE_DIR) + "/audio/testdata/aac_tone_stream.hpp");
    auto bytes = [&](const Bytes& b) {
        // The cast to int matters: a uint8_t would be streamed as a character. std::dec puts the
        // stream back, because the frame sizes written later must be decimal.
        for (size_t i = 0; i < b.size(); ++i)
            f << (i % 16 == 0 ? "\n    " : " ") << "0x" << std::hex << int(b[i]) << std::dec << ",";
    };
    f << "#pragma once\n// 28 frames of AAC-LC, 48 kHz stereo, 128 kbit/s: a 1 kHz tone at half "
         "scale\n"
         "// from libavcodec's encoder (written by audio/linux/aac_reference_stream_test.cpp).\n\n"
         "#include <cstdint>\n\nnamespace ov::testdata {\n\n"
         "constexpr double kAacToneHz = 1000;\n\ninline constexpr uint8_t kAacToneConfig[] = {";
    bytes(encoder.format().config);
    f << "\n};\n\ninline constexpr uint16_t kAacToneFrameSizes[] = {";
    for (size_t i = 0; i < frames.size(); ++i)
        f << (i % 12 == 0 ? "\n    " : " ") << frames[i].bytes.size() << ",";
    f << "\n};\n\ninline constexpr uint8_t kAacToneFrames[] = {";
    Bytes all;
    // Frames are joined without separators; only the size table tells where each begins.
    for (const EncodedAudio& e : frames)
        all.insert(all.end(), e.bytes.begin(), e.bytes.end());
    bytes(all);
    f << "\n};\n\n}  // namespace ov::testdata\n";
}

TEST(AacReferenceStream, DecodesToItsTone) {
    if (const char* w = std::getenv("OV_WRITE_AAC_REFERENCE"); w && *w == '1')
        writeReference();
    AvAacDecoder decoder(testdata::kAacToneConfig);
    std::vector<float> all, pcm;
    size_t at = 0;
    for (uint16_t size : testdata::kAacToneFrameSizes) {
        // Stops before the decoder could read beyond the array if the table and the bytes
        // disagree.
        ASSERT_LE(at + size, sizeof testdata::kAacToneFrames);
        EXPECT_TRUE(decoder.decode({testdata::kAacToneFrames + at, size}, pcm));
        all.insert(all.end(), pcm.begin(), pcm.end());
        at += size;
    }
    EXPECT_EQ(at, sizeof testdata::kAacToneFrames);
    // Decoding fills 1024 stereo samples per frame, so 28 frames give 28,672. The last 16,384
    // begin at 12,288, twelve frames in and well past the encoder's priming. Fewer than 16 frames
    // would put the start before the vector.
    std::span<const float> tail(all.end() - 2 * 16'384, all.end());
    EXPECT_GT(toneShare(tail, testdata::kAacToneHz), 0.45);
}

}  // namespace
}  // namespace ov
