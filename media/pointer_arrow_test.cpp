#include "media/pointer_arrow.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace ov {
namespace {

constexpr uint8_t kGrey = 100;

RawFrame greyFrame(int32_t w, int32_t h) {
    RawFrame f;
    f.resize(w, h);
    std::fill(f.data.begin(), f.data.end(), kGrey);
    return f;
}

size_t changedLuma(const RawFrame& f) {
    return size_t(std::count_if(f.data.begin(), f.data.begin() + size_t(f.width) * f.height,
                                [](uint8_t v) { return v != kGrey; }));
}

TEST(PointerArrow, AtTheOriginDrawsTheWholeArrow) {
    RawFrame f = greyFrame(64, 32);
    drawPointer(f, 0, 0, 64, 32);
    size_t drawn = 0;
    for (size_t i = 0; i < kPointerArrow.size(); ++i) {
        for (size_t j = 0; j < 20; ++j) {
            const char c = j < kPointerArrow[i].size() ? kPointerArrow[i][j] : ' ';
            const uint8_t expected = c == 'X' ? kArrowBlack : c == '.' ? kArrowWhite : kGrey;
            ASSERT_EQ(f.luma()[i * 64 + j], expected) << "row " << i << " column " << j;
            drawn += c != ' ';
        }
    }
    EXPECT_EQ(changedLuma(f), drawn);
    // Chroma is left alone.
    EXPECT_TRUE(
        std::all_of(f.data.begin() + 64 * 32, f.data.end(), [](uint8_t v) { return v == kGrey; }));
}

TEST(PointerArrow, AtTheBottomRightPixelDrawsOnlyTheTip) {
    RawFrame f = greyFrame(1920, 1080);
    drawPointer(f, 1919, 1079, 1920, 1080);
    EXPECT_EQ(f.luma()[1079 * 1920 + 1919], kArrowBlack);
    EXPECT_EQ(changedLuma(f), 1u);
}

TEST(PointerArrow, PositionIsScaledToTheFrame) {
    // 2560 x 1440 screen in a 1920 x 1080 frame: (2559, 1439) -> (1919, 1079).
    RawFrame f = greyFrame(1920, 1080);
    drawPointer(f, 2559, 1439, 2560, 1440);
    EXPECT_EQ(f.luma()[1079 * 1920 + 1919], kArrowBlack);
    EXPECT_EQ(changedLuma(f), 1u);

    RawFrame g = greyFrame(1920, 1080);
    drawPointer(g, 1000, 400, 2560, 1440);  // -> (750, 300)
    EXPECT_EQ(g.luma()[300 * 1920 + 750], kArrowBlack);
    EXPECT_EQ(g.luma()[302 * 1920 + 751], kArrowWhite);  // row 3, "X.X"
}

TEST(PointerArrow, OffTheFrameIsClipped) {
    RawFrame f = greyFrame(32, 32);
    drawPointerArrow(f, -9, -16);  // only row 16 (index 16), from column 9 on: "XX" at 6, 7
    EXPECT_EQ(changedLuma(f), 0u);
    drawPointerArrow(f, -6, -16);  // row 17's "XX" at columns 0 and 1 of row 0
    EXPECT_EQ(f.luma()[0], kArrowBlack);
    EXPECT_EQ(f.luma()[1], kArrowBlack);
    EXPECT_EQ(changedLuma(f), 2u);
    RawFrame g = greyFrame(32, 32);
    drawPointerArrow(g, 32, 0);
    drawPointerArrow(g, 0, 32);
    drawPointerArrow(g, -100000, 5);
    EXPECT_EQ(changedLuma(g), 0u);
}

}  // namespace
}  // namespace ov
