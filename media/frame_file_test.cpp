// The committed x264 stream reads back on every platform, so decoder tests can use it.

#include "media/testdata/frame_file.hpp"

#include <gtest/gtest.h>

#include "media/annex_b.hpp"

namespace ov {
namespace {

TEST(PatternStreamFile, HoldsOneKeyframeThenDeltaFrames) {
    const std::vector<EncodedFrame> frames =
        test::readFrameFile(test::sourcePath(test::kPatternStreamFile));
    ASSERT_EQ(frames.size(), size_t(test::kPatternStreamFrames));
    ASSERT_EQ(frames[0].parameterSets.size(), 2u);
    EXPECT_EQ(nalType(frames[0].parameterSets[0]), uint8_t(NalType::Sps));
    EXPECT_EQ(nalType(frames[0].parameterSets[1]), uint8_t(NalType::Pps));
    for (size_t i = 1; i < frames.size(); ++i)
        EXPECT_TRUE(frames[i].parameterSets.empty()) << i;
    // Each rebuilt access unit holds the frame's slices and nothing is cut short.
    for (const EncodedFrame& f : frames) {
        const Bytes annexB = toAnnexB(f);
        EXPECT_EQ(annexB.size(), f.data.size() + f.parameterSets.size() * 4 +
                                     (f.parameterSets.empty()
                                          ? 0
                                          : f.parameterSets[0].size() + f.parameterSets[1].size()));
        EXPECT_FALSE(splitAnnexB(annexB).empty());
    }
}

}  // namespace
}  // namespace ov
