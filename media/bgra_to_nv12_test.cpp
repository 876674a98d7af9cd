#include "media/bgra_to_nv12.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace ov {
namespace {

using color::Kernel;

struct Image {
    int32_t width = 0;
    int32_t height = 0;
    size_t pitch = 0;
    Bytes bytes;

    BgraImage view() const { return {bytes.data(), width, height, pitch}; }
    uint8_t* pixel(int32_t x, int32_t y) {
        return bytes.data() + size_t(y) * pitch + 4 * size_t(x);
    }
};

Image solid(int32_t w, int32_t h, uint8_t b, uint8_t g, uint8_t r) {
    Image im{w, h, size_t(w) * 4, Bytes(size_t(w) * size_t(h) * 4)};
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* p = im.pixel(x, y);
            p[0] = b, p[1] = g, p[2] = r, p[3] = 0x5A;
        }
    }
    return im;
}

// Pitch padded by a number of bytes that need not be a multiple of 4; the padding and alpha
// are random too, so reading either would show.
Image randomImage(std::mt19937& rng, int32_t w, int32_t h, size_t padding) {
    Image im{w, h, size_t(w) * 4 + padding, {}};
    im.bytes.resize(im.pitch * size_t(h));
    for (uint8_t& b : im.bytes)
        b = uint8_t(rng());
    return im;
}

// Straight from the formulas, one output pixel at a time.
RawFrame reference(const Image& im, int32_t ow, int32_t oh) {
    RawFrame f;
    f.resize(ow, oh);
    auto col = [&](int32_t x) {
        return std::min<int64_t>(int64_t(x) * im.width / ow, im.width - 1);
    };
    auto row = [&](int32_t y) {
        return std::min<int64_t>(int64_t(y) * im.height / oh, im.height - 1);
    };
    auto px = [&](int32_t x, int32_t y) {
        return im.bytes.data() + size_t(row(y)) * im.pitch + 4 * size_t(col(x));
    };
    for (int32_t y = 0; y < oh; ++y) {
        for (int32_t x = 0; x < ow; ++x) {
            const uint8_t* p = px(x, y);
            f.luma()[size_t(y) * ow + x] =
                uint8_t(((47 * p[2] + 157 * p[1] + 16 * p[0] + 128) >> 8) + 16);
        }
    }
    for (int32_t y = 0; y < oh; y += 2) {
        for (int32_t x = 0; x < ow; x += 2) {
            const uint8_t* q[4] = {px(x, y), px(x + 1, y), px(x, y + 1), px(x + 1, y + 1)};
            int s[3] = {};
            for (const uint8_t* p : q) {
                for (int c = 0; c < 3; ++c)
                    s[c] += p[c];
            }
            const int b = s[0] >> 2, g = s[1] >> 2, r = s[2] >> 2;
            uint8_t* uv = f.chroma() + size_t(y / 2) * ow + x;
            uv[0] = uint8_t(((-26 * r - 87 * g + 112 * b + 128) >> 8) + 128);
            uv[1] = uint8_t(((112 * r - 102 * g - 10 * b + 128) >> 8) + 128);
        }
    }
    return f;
}

TEST(BgraToNv12, SolidColours) {
    struct Case {
        const char* name;
        uint8_t b, g, r;
        uint8_t y, u, v;
    };
    const Case cases[] = {
        {"white", 255, 255, 255, 235, 127, 128},
        {"black", 0, 0, 0, 16, 128, 128},
        {"red", 0, 0, 255, 63, 102, 240},
    };
    for (Kernel k : supportedSimdLevels()) {
        BgraToNv12 converter(k);
        for (const Case& c : cases) {
            const Image im = solid(70, 6, c.b, c.g, c.r);
            RawFrame f;
            converter.convert(im.view(), 70, 6, f);
            ASSERT_EQ(f.data.size(), 70u * 6 * 3 / 2);
            for (size_t i = 0; i < 70u * 6; ++i)
                ASSERT_EQ(f.data[i], c.y) << c.name << " " << color::toString(k) << " luma " << i;
            for (size_t i = 70u * 6; i < f.data.size(); i += 2) {
                ASSERT_EQ(f.data[i], c.u) << c.name << " " << color::toString(k);
                ASSERT_EQ(f.data[i + 1], c.v) << c.name << " " << color::toString(k);
            }
        }
    }
}

TEST(BgraToNv12, DownscaleFrom2560SkipsEveryFourthColumnAndRow) {
    // Source columns and rows 3, 7, 11, ... are white, the rest black: none of them is picked.
    Image im = solid(2560, 1440, 0, 0, 0);
    for (int32_t y = 0; y < 1440; ++y) {
        for (int32_t x = 0; x < 2560; ++x) {
            if (x % 4 == 3 || y % 4 == 3)
                std::fill_n(im.pixel(x, y), 3, uint8_t(255));
        }
    }
    for (Kernel k : supportedSimdLevels()) {
        BgraToNv12 converter(k);
        RawFrame f;
        converter.convert(im.view(), 1920, 1080, f);
        EXPECT_EQ(f.width, 1920);
        EXPECT_EQ(f.height, 1080);
        const size_t lumaSize = 1920u * 1080;
        EXPECT_EQ(std::count(f.data.begin(), f.data.begin() + lumaSize, uint8_t(16)),
                  ptrdiff_t(lumaSize))
            << color::toString(k);
        EXPECT_EQ(std::count(f.data.begin() + lumaSize, f.data.end(), uint8_t(128)),
                  ptrdiff_t(lumaSize / 2))
            << color::toString(k);
    }
}

TEST(BgraToNv12, ReusesTheFrameAndResizesItExactly) {
    BgraToNv12 converter;
    RawFrame f;
    const Image big = solid(64, 64, 1, 2, 3);
    const Image small = solid(8, 4, 1, 2, 3);
    converter.convert(big.view(), 64, 64, f);
    EXPECT_EQ(f.data.size(), 64u * 64 * 3 / 2);
    converter.convert(small.view(), 8, 4, f);
    EXPECT_EQ(f.data.size(), 8u * 4 * 3 / 2);
    EXPECT_EQ(f.width, 8);
    EXPECT_EQ(f.height, 4);
}

TEST(BgraToNv12, EveryKernelMatchesTheFormulasOnRandomImages) {
    std::mt19937 rng(20240611);
    struct Size {
        int32_t sw, sh, ow, oh;
    };
    std::vector<Size> sizes = {
        {1920, 1080, 1920, 1080}, {2560, 1440, 1920, 1080}, {3440, 1440, 1920, 802},
        {1365, 767, 1364, 766},   {34, 6, 34, 6},           {2, 2, 2, 2},
        {31, 3, 30, 2},           {4100, 4, 1920, 4},       {5000, 6, 1920, 4},  // wide ratios
        {40, 10, 96, 30},  // enlarged: rows and columns repeat
    };
    // Every width around the 16- and 32-pixel steps, unscaled and slightly scaled.
    for (int32_t w = 2; w <= 72; w += 2) {
        sizes.push_back({w, 4, w, 4});
        sizes.push_back({w + 5, 5, w, 4});
    }
    for (int i = 0; i < 40; ++i) {
        const int32_t sw = 1 + int32_t(rng() % 700), sh = 1 + int32_t(rng() % 60);
        sizes.push_back({sw, sh, 2 + 2 * int32_t(rng() % 400), 2 + 2 * int32_t(rng() % 40)});
    }
    for (const Size& s : sizes) {
        const Image im = randomImage(rng, s.sw, s.sh, rng() % 13);
        const RawFrame expected = reference(im, s.ow, s.oh);
        for (Kernel k : supportedSimdLevels()) {
            BgraToNv12 converter(k);
            RawFrame f;
            converter.convert(im.view(), s.ow, s.oh, f);
            ASSERT_EQ(f.data, expected.data) << color::toString(k) << " " << s.sw << "x" << s.sh
                                             << " -> " << s.ow << "x" << s.oh;
        }
    }
}

TEST(BgraToNv12, ExtremeComponentsStayExact) {
    // Every combination of 0 and 255 per component over the 2 x 2 blocks pushes the 16- and
    // 32-bit lanes to the ends of their ranges.
    Image im = solid(64, 2, 0, 0, 0);
    for (int32_t x = 0; x < 64; ++x) {
        for (int32_t y = 0; y < 2; ++y) {
            const int bits = (x / 2) * 4 + (x % 2) * 2 + y;  // varies per pixel of each block
            for (int c = 0; c < 4; ++c)
                im.pixel(x, y)[c] = ((bits >> c) & 1) || ((bits * 7 + c) % 5 == 0) ? 255 : 0;
        }
    }
    const RawFrame expected = reference(im, 64, 2);
    for (Kernel k : supportedSimdLevels()) {
        BgraToNv12 converter(k);
        RawFrame f;
        converter.convert(im.view(), 64, 2, f);
        EXPECT_EQ(f.data, expected.data) << color::toString(k);
    }
}

TEST(ColumnMap, PermutedGroupsCoverTheRowUpToItsEnd) {
    color::ColumnMap map;
    map.build(2560, 1920);
    ASSERT_EQ(map.columns.size(), 1920u);
    EXPECT_EQ(map.columns[3], 4);
    EXPECT_EQ(map.columns[1919], 2558);
    // The last groups would read past the row end and fall back to single picks.
    EXPECT_GT(map.fastGroups, 1900 / 8);
    EXPECT_LT(map.fastGroups, 1920 / 8);
    map.build(5000, 1920);  // 21 source pixels per group of 8: too spread for the window
    EXPECT_EQ(map.fastGroups, 0);
    map.build(1920, 1920);
    EXPECT_TRUE(map.identity());
}

}  // namespace
}  // namespace ov
