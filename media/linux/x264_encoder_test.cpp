#include "media/linux/x264_encoder.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "media/annex_b.hpp"
#include "media/test_pattern.hpp"

namespace ov {
namespace {

EncoderConfig smallConfig() {
    return {128, 96, 60, 2000};
}

TEST(X264Encoder, EveryFrameComesBackFromItsOwnCall) {
    X264Encoder enc(smallConfig());
    RawFrame f;
    EncodedFrame out;
    for (uint64_t n = 0; n < 30; ++n) {
        renderTestPattern(f, 128, 96, n);
        bool key = false;
        ASSERT_TRUE(enc.encode(f, int64_t(n) * 16'666'667, false, out, key)) << n;
        EXPECT_EQ(key, n == 0) << n;
        EXPECT_FALSE(out.data.empty());
    }
}

TEST(X264Encoder, KeyframeEvery600FramesUnlessForced) {
    X264Encoder enc(smallConfig());
    RawFrame f;
    EncodedFrame out;
    std::vector<uint64_t> keys;
    for (uint64_t n = 0; n <= 1300; ++n) {
        renderTestPattern(f, 128, 96, n);
        bool key = false;
        ASSERT_TRUE(enc.encode(f, int64_t(n), n == 250, out, key));
        if (key) {
            keys.push_back(n);
            // SPS and PPS on every keyframe, none on the others.
            ASSERT_EQ(out.parameterSets.size(), 2u);
            EXPECT_EQ(out.parameterSets[0][0] & 0x1F, 7);
            EXPECT_EQ(out.parameterSets[1][0] & 0x1F, 8);
        } else {
            EXPECT_TRUE(out.parameterSets.empty());
        }
    }
    // The forced keyframe restarts the count.
    EXPECT_EQ(keys, (std::vector<uint64_t>{0, 250, 850}));
}

TEST(X264Encoder, DataHoldsLengthPrefixedSlicesOnly) {
    X264Encoder enc(smallConfig());
    RawFrame f;
    renderTestPattern(f, 128, 96, 0);
    EncodedFrame out;
    bool key = false;
    ASSERT_TRUE(enc.encode(f, 0, true, out, key));
    ASSERT_TRUE(key);
    bool sawIdr = false;
    size_t i = 0;
    while (i + 4 <= out.data.size()) {
        const size_t n = size_t(out.data[i]) << 24 | size_t(out.data[i + 1]) << 16 |
                         size_t(out.data[i + 2]) << 8 | out.data[i + 3];
        ASSERT_LE(i + 4 + n, out.data.size());
        const uint8_t type = out.data[i + 4] & 0x1F;
        EXPECT_NE(type, 7);
        EXPECT_NE(type, 8);
        EXPECT_NE(type, 9);
        sawIdr = sawIdr || type == 5;
        i += 4 + n;
    }
    EXPECT_EQ(i, out.data.size());
    EXPECT_TRUE(sawIdr);
}

TEST(X264Encoder, RefusesBadSizes) {
    EXPECT_THROW(X264Encoder({127, 96, 60, 2000}), std::runtime_error);
    EXPECT_THROW(X264Encoder({0, 0, 60, 2000}), std::runtime_error);
    X264Encoder enc(smallConfig());
    RawFrame f;
    renderTestPattern(f, 64, 64, 0);
    EncodedFrame out;
    bool key = false;
    EXPECT_THROW(enc.encode(f, 0, false, out, key), std::runtime_error);
}

// The 1080p test pattern as a loop of its first 16 frames, rendered once: rendering every
// frame anew is what takes the time under the sanitizers.
class PatternLoop {
  public:
    PatternLoop() : frames_(16) {
        for (size_t i = 0; i < frames_.size(); ++i)
            renderTestPattern(frames_[i], 1920, 1080, i);
    }
    const RawFrame& operator[](uint64_t n) const { return frames_[n % frames_.size()]; }

  private:
    std::vector<RawFrame> frames_;
};

// The sizes in bytes of frames [from, to) as encoded, and whether any was a keyframe.
struct Frames {
    std::vector<size_t> sizes;
    bool anyKeyframe = false;
    size_t bytes(size_t from, size_t to) const {
        size_t n = 0;
        for (size_t i = from; i < to; ++i)
            n += sizes[i];
        return n;
    }
};

// Encodes frames [from, to); with forceFirst the first is a keyframe asked for (and not
// counted in anyKeyframe).
Frames encodeRange(X264Encoder& enc, const PatternLoop& pattern, uint64_t from, uint64_t to,
                   bool forceFirst = false) {
    Frames r;
    EncodedFrame out;
    for (uint64_t n = from; n < to; ++n) {
        bool key = false;
        EXPECT_TRUE(
            enc.encode(pattern[n], int64_t(n) * 16'666'667, forceFirst && n == from, out, key));
        size_t size = out.data.size();
        for (const Bytes& ps : out.parameterSets)
            size += ps.size();
        r.sizes.push_back(size);
        r.anyKeyframe = r.anyKeyframe || (key && !(forceFirst && n == from));
    }
    return r;
}

constexpr int64_t kBytesPerSecondAt1Mbit = 125'000;

// One encoder through a day of rate control: a drop, the floor, a keyframe at a low rate and
// a rise, frames of one second (60) after each change.
TEST(X264EncoderRate, RateChangesTakeEffectWithinASecondWithoutAKeyframe) {
    const PatternLoop pattern;
    X264Encoder enc({1920, 1080, 60, 15000});
    const Frames wide = encodeRange(enc, pattern, 0, 60);
    const size_t wideFrame = wide.bytes(30, 60) / 30;  // the pattern's own need, near 11 Mbit/s

    enc.setTargetBitRate(2'000'000);
    const Frames narrow = encodeRange(enc, pattern, 60, 120);
    EXPECT_FALSE(narrow.anyKeyframe);
    // The first second stays near its budget of 250 KB; by its second half each frame fits.
    EXPECT_LE(narrow.bytes(0, 60), 2 * kBytesPerSecondAt1Mbit * 5 / 4);
    const size_t narrowFrame = narrow.bytes(30, 60) / 30;
    EXPECT_LE(narrowFrame, 2 * kBytesPerSecondAt1Mbit / 60 * 5 / 4);
    EXPECT_LT(narrowFrame, wideFrame / 3);

    // Out of range both ways: the floor of 500 kbit/s, then no overflow on the way back.
    enc.setTargetBitRate(0);
    const Frames floor = encodeRange(enc, pattern, 120, 180);
    EXPECT_FALSE(floor.anyKeyframe);
    EXPECT_LE(floor.bytes(30, 60) * 2, kBytesPerSecondAt1Mbit / 2 * 5 / 4);

    // A keyframe asked for at 1 Mbit/s crosses a 1 Mbit/s link in a quarter second.
    enc.setTargetBitRate(1'000'000);
    const Frames low = encodeRange(enc, pattern, 180, 240);
    EXPECT_FALSE(low.anyKeyframe);
    const Frames keyed = encodeRange(enc, pattern, 240, 242, true);
    EXPECT_LE(keyed.sizes[0], kBytesPerSecondAt1Mbit / 4);

    enc.setTargetBitRate(int64_t(1) << 50);
    const Frames rise = encodeRange(enc, pattern, 242, 302);
    EXPECT_FALSE(rise.anyKeyframe);
    EXPECT_GT(rise.bytes(30, 60) / 30, narrowFrame * 3);
}

}  // namespace
}  // namespace ov
