#include "media/output_size.hpp"

#include <gtest/gtest.h>

namespace ov {
namespace {

TEST(OutputSize, SizeTable) {
    struct Case {
        int32_t w, h;
        FrameSize out;
    };
    const Case cases[] = {
        {1920, 1080, {1920, 1080}},  // at the limit: unchanged
        {2560, 1440, {1920, 1080}},
        {3440, 1440, {1920, 802}},  // 803.7 -> 803 -> even
        {1365, 767, {1364, 766}},   // narrow enough, only made even
        {3840, 2160, {1920, 1080}},
        {1280, 720, {1280, 720}},
        {1, 1, {2, 2}},  // raised to the smallest NV12 picture
        {0, 0, {2, 2}},
        {7680, 4, {1920, 2}},
        // A double scale factor gives 1919.99... for these widths; the full width is kept.
        {2148, 1200, {1920, 1072}},
        {2162, 1000, {1920, 888}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(outputSize(c.w, c.h, kMaxCaptureWidth), c.out) << c.w << "x" << c.h;
}

TEST(OutputSize, EveryWideSourceFillsTheWidth) {
    for (int32_t w = kMaxCaptureWidth + 1; w <= 8192; ++w)
        ASSERT_EQ(outputSize(w, 1080, kMaxCaptureWidth).width, kMaxCaptureWidth) << w;
}

}  // namespace
}  // namespace ov
