#include "media/linux/x264_encoder.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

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

}  // namespace
}  // namespace ov
