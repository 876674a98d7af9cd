#include "view/viewer_paint.hpp"

#include <gtest/gtest.h>

namespace ov {
namespace {

using Bands = std::vector<PictureRect>;

TEST(ViewerPaint, ShrinkingIsFilteredEnlargingIsNot) {
    EXPECT_EQ(stretchQualityFor(1920, 1715), StretchQuality::Filtered);
    EXPECT_EQ(stretchQualityFor(1920, 1919), StretchQuality::Filtered);
    EXPECT_EQ(stretchQualityFor(1920, 1920), StretchQuality::Plain);  // one to one
    EXPECT_EQ(stretchQualityFor(640, 1280), StretchQuality::Plain);
}

TEST(ViewerPaint, BandsFillWhatThePictureLeavesFree) {
    // 1920 x 1080 in 1000 x 800: full width, 562 rows of picture with 119 above and below.
    const PictureRect wide = letterboxRect(1000, 800, 1920, 1080);
    EXPECT_EQ(letterboxBands(1000, 800, wide), (Bands{{0, 0, 1000, 119}, {0, 681, 1000, 119}}));
    // 1920 x 1080 in 1000 x 500: full height, bands of 56 at the sides.
    const PictureRect tall = letterboxRect(1000, 500, 1920, 1080);
    EXPECT_EQ(letterboxBands(1000, 500, tall), (Bands{{0, 0, 56, 500}, {944, 0, 56, 500}}));
    // An exact fit leaves nothing to fill.
    EXPECT_EQ(letterboxBands(1664, 936, letterboxRect(1664, 936, 1920, 1080)), Bands{});
}

TEST(ViewerPaint, OddRemaindersGoBelowAndRight) {
    const PictureRect picture = letterboxRect(1001, 500, 1920, 1080);  // 888 wide, left 56
    const Bands bands = letterboxBands(1001, 500, picture);
    ASSERT_EQ(bands.size(), 2u);
    EXPECT_EQ(bands[0].width + picture.width + bands[1].width, 1001);
}

}  // namespace
}  // namespace ov
