// The whole video path of a Linux host and viewer: x264, the frame payload, fragments with
// parity, reassembly, Annex B and libavcodec, on 1080p test-pattern frames.

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "media/decode_loop.hpp"
#include "media/linux/av_decoder.hpp"
#include "media/linux/x264_encoder.hpp"
#include "media/nv12_to_bgra.hpp"
#include "media/test_pattern.hpp"
#include "wire/frame_assembler.hpp"
#include "wire/packet.hpp"
#include "wire/video_frame.hpp"

namespace ov {
namespace {

constexpr uint64_t kFrameTime = 16'666'667;

// Peak signal-to-noise ratio over the colour bytes of two BGRA pictures, in dB.
double psnr(const Picture& a, const Picture& b) {
    double sum = 0;
    size_t n = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) {
        if (i % 4 == 3)
            continue;
        const double d = double(a.pixels[i]) - double(b.pixels[i]);
        sum += d * d;
        ++n;
    }
    if (sum == 0)
        return 99.0;
    return 10 * std::log10(255.0 * 255.0 / (sum / double(n)));
}

Picture bgraOf(const RawFrame& f) {
    Picture p;
    nv12ToBgra({f.luma(), size_t(f.width), f.chroma(), size_t(f.width), f.width, f.height}, p);
    return p;
}

TEST(H264RoundTrip, TestPatternThroughFragmentsAndParity) {
    X264Encoder encoder({1920, 1080, 60, 15000});
    AvDecoder decoder;
    FrameAssembler assembler;
    const std::set<uint32_t> forced = {0, 45, 90};

    RawFrame raw;
    EncodedFrame encoded;
    Picture picture;
    uint32_t decoded = 0;
    double worst = 99;
    for (uint32_t n = 0; n < 120; ++n) {
        renderTestPattern(raw, 1920, 1080, n);
        const uint64_t t = n * kFrameTime;
        bool key = false;
        ASSERT_TRUE(encoder.encode(raw, int64_t(t), forced.count(n) > 0, encoded, key)) << n;
        EXPECT_EQ(key, forced.count(n) > 0) << "frame " << n;
        EXPECT_EQ(encoded.parameterSets.size(), key ? 2u : 0u) << n;

        const Bytes payload = serializeFrame(encoded);
        const std::vector<IndexedPacket> packets =
            fragmentFrame(n, 1, key, kFecGroup, t, t, t, payload, kFragmentPayload);
        // One data fragment of every frame is lost on the way and rebuilt from its parity.
        const uint16_t lost =
            uint16_t(n % ((payload.size() + kFragmentPayload - 1) / kFragmentPayload));
        std::vector<AssembledFrame> ready;
        for (const IndexedPacket& p : packets) {
            if (p.index == lost)
                continue;
            const Packet packet = decodePacket(p.bytes);
            ASSERT_EQ(packet.type, uint8_t(PacketType::VideoFragment));
            for (AssembledFrame& a : assembler.add(packet.video, packet.payload, t + 1'000'000))
                ready.push_back(std::move(a));
        }
        ASSERT_EQ(ready.size(), 1u) << "frame " << n << " not complete";
        EXPECT_EQ(ready[0].header.frameId, n);
        EXPECT_EQ(ready[0].header.keyframe, key);
        const EncodedFrame received = parseFrame(ready[0].payload);
        ASSERT_EQ(received, encoded) << n;

        // Low delay: every access unit gives its own picture at once.
        ASSERT_TRUE(decoder.decode(received, picture)) << "frame " << n;
        ASSERT_EQ(picture.width, 1920);
        ASSERT_EQ(picture.height, 1080);
        const double q = psnr(picture, bgraOf(raw));
        EXPECT_GT(q, 30.0) << "frame " << n;
        worst = std::min(worst, q);
        ++decoded;
    }
    EXPECT_EQ(decoded, 120u);
    EXPECT_EQ(assembler.repaired(), 120u);
    RecordProperty("worst_psnr_db", std::to_string(worst));
}

TEST(AvDecoder, RejectedInputGivesNoPictureAndNoError) {
    AvDecoder decoder;
    Picture picture;
    EXPECT_FALSE(decoder.decode({}, picture));
    EXPECT_FALSE(decoder.decode({{}, {0, 0, 0, 3, 0xFF, 0xFE, 0xFD}}, picture));
    EXPECT_FALSE(decoder.decode({{{0x67, 1, 2}, {0x68, 3}}, {0, 0, 0, 2, 0x65, 0x00}}, picture));
    EXPECT_EQ(picture.width, 0);
}

TEST(AvDecoder, DeltaFramesBeforeAnyKeyframeGiveNoPicture) {
    X264Encoder encoder({320, 240, 60, 2000});
    RawFrame raw;
    EncodedFrame first, second;
    bool key = false;
    renderTestPattern(raw, 320, 240, 0);
    ASSERT_TRUE(encoder.encode(raw, 0, true, first, key));
    renderTestPattern(raw, 320, 240, 1);
    ASSERT_TRUE(encoder.encode(raw, 1, false, second, key));
    ASSERT_FALSE(key);

    AvDecoder decoder;
    Picture picture;
    EXPECT_FALSE(decoder.decode(second, picture));
    EXPECT_TRUE(decoder.decode(first, picture));
    EXPECT_TRUE(decoder.decode(second, picture));
    EXPECT_EQ(picture.width, 320);
}

TEST(DecodeLoopWithAvDecoder, BrokenKeyframeIsReportedAndTheNextOneShows) {
    X264Encoder encoder({320, 240, 60, 2000});
    RawFrame raw;
    EncodedFrame good;
    bool key = false;
    renderTestPattern(raw, 320, 240, 0);
    ASSERT_TRUE(encoder.encode(raw, 0, true, good, key));
    EncodedFrame broken = good;
    broken.parameterSets[0].resize(2);  // an SPS cut short: nothing decodes

    DecodeQueue queue;
    PictureHandOff handOff;
    int failed = 0, ready = 0;
    std::string fatal;
    queue.push(broken, 1);
    queue.push(good, 2);
    DecodeLoopHooks hooks{[] { return createH264Decoder(); },
                          [&] {
                              ++ready;
                              queue.stop();  // one picture is all this test needs
                          },
                          [&] { ++failed; }, [&](const std::string& t) { fatal = t; }};
    runDecodeLoop(queue, handOff, hooks);
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(ready, 1);
    EXPECT_EQ(fatal, "");
    EXPECT_EQ(handOff.pendingToken(), 2u);
}

}  // namespace
}  // namespace ov
