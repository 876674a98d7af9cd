#include "media/nv12_half_scale.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace ov {
namespace {

TEST(Nv12HalfScale, HalvedSides) {
    const std::pair<int32_t, int32_t> cases[] = {{1920, 960}, {1080, 540}, {1364, 682}, {766, 382},
                                                 {8, 4},      {6, 2},      {4, 2},      {2, 2}};
    for (const auto& [side, halved] : cases)
        EXPECT_EQ(halvedSide(side), halved) << side;
}

// Each output sample is the rounded mean of its 2 x 2 block, in luma and in each chroma
// component apart; what lies beyond the last whole block is left out.
TEST(Nv12HalfScale, EachSampleIsTheMeanOfItsBlock) {
    RawFrame in;
    in.resize(10, 6);  // halves to 4 x 2: luma columns 8, 9 and rows 4, 5 left out
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 10; ++x)
            in.luma()[y * 10 + x] = uint8_t(10 * y + x);
    // Chroma rows: U = 100 + pair + 10 * row, V = 200 - the same.
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t p = 0; p < 5; ++p) {
            in.chroma()[y * 10 + 2 * p] = uint8_t(100 + p + 10 * y);
            in.chroma()[y * 10 + 2 * p + 1] = uint8_t(200 - p - 10 * y);
        }
    in.luma()[0] = 1;  // block 1, 1, 10, 11: sum 23, mean 5.75 -> 6
    RawFrame out;
    halveNv12(in, out);
    ASSERT_EQ(out.width, 4);
    ASSERT_EQ(out.height, 2);
    const std::vector<uint8_t> luma(out.luma(), out.luma() + 8);
    EXPECT_EQ(luma, (std::vector<uint8_t>{6, 8, 10, 12, 26, 28, 30, 32}));
    // One chroma row of two pairs, from chroma rows 0 and 1 and pairs 0-1 and 2-3.
    const std::vector<uint8_t> chroma(out.chroma(), out.chroma() + 4);
    EXPECT_EQ(chroma, (std::vector<uint8_t>{106, 195, 108, 193}));
    EXPECT_EQ(out.data.size(), RawFrame::byteSize(4, 2));
}

TEST(Nv12HalfScale, SmallPicturesKeepTheirSmallSide) {
    RawFrame in;
    in.resize(2, 8);
    for (size_t i = 0; i < in.data.size(); ++i)
        in.data[i] = uint8_t(i * 4);
    RawFrame out;
    halveNv12(in, out);
    ASSERT_EQ(out.width, 2);
    ASSERT_EQ(out.height, 4);
    // Luma rows 0 and 1 are 0 4 / 8 12: each column keeps its own, the rows are averaged.
    EXPECT_EQ(out.luma()[0], 4);
    EXPECT_EQ(out.luma()[1], 8);
    // Chroma: in has four rows of one pair (bytes 64..79); out two rows of one pair.
    const std::vector<uint8_t> chroma(out.chroma(), out.chroma() + 4);
    EXPECT_EQ(chroma,
              (std::vector<uint8_t>{(64 + 64 + 72 + 72 + 2) / 4, (68 + 68 + 76 + 76 + 2) / 4,
                                    (80 + 80 + 88 + 88 + 2) / 4, (84 + 84 + 92 + 92 + 2) / 4}));
}

}  // namespace
}  // namespace ov
