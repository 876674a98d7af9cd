#include "media/nv12_to_bgra.hpp"

#include "media/bgra_to_nv12.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace ov {
namespace {

using color::Kernel;

uint8_t clampByte(int v) {
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Straight from the formulas, one pixel at a time.
Bytes reference(const Nv12Image& im) {
    Bytes out(size_t(im.width) * size_t(im.height) * 4);
    for (int32_t y = 0; y < im.height; ++y) {
        for (int32_t x = 0; x < im.width; ++x) {
            const int c = (im.luma[size_t(y) * im.lumaStride + x] - 16) * 298;
            const uint8_t* uv = im.chroma + size_t(y / 2) * im.chromaStride + (x & ~1);
            const int d = uv[0] - 128, e = uv[1] - 128;
            uint8_t* p = out.data() + (size_t(y) * im.width + x) * 4;
            p[0] = clampByte((c + 541 * d + 128) >> 8);
            p[1] = clampByte((c - 55 * d - 136 * e + 128) >> 8);
            p[2] = clampByte((c + 459 * e + 128) >> 8);
            p[3] = 255;
        }
    }
    return out;
}

struct Planes {
    Bytes luma, chroma;
    Nv12Image view;
};

Planes randomPlanes(std::mt19937& rng, int32_t w, int32_t h, size_t lumaPad, size_t chromaPad) {
    Planes p;
    const size_t pairBytes = size_t(w + (w & 1));
    const size_t ls = size_t(w) + lumaPad, cs = pairBytes + chromaPad;
    p.luma.resize(ls * size_t(h));
    p.chroma.resize(cs * size_t((h + 1) / 2));
    for (uint8_t& b : p.luma)
        b = uint8_t(rng());
    for (uint8_t& b : p.chroma)
        b = uint8_t(rng());
    p.view = {p.luma.data(), ls, p.chroma.data(), cs, w, h};
    return p;
}

TEST(Nv12ToBgra, KnownColours) {
    struct Case {
        const char* name;
        uint8_t y, u, v;
        uint8_t b, g, r;
    };
    const Case cases[] = {
        {"black", 16, 128, 128, 0, 0, 0},
        {"white", 235, 128, 128, 255, 255, 255},
        {"red", 63, 102, 240, 0, 1, 255},
    };
    for (Kernel k : supportedSimdLevels()) {
        for (const Case& c : cases) {
            const int32_t w = 67, h = 3;  // odd: the last pixel of a row uses a whole pair
            Bytes luma(size_t(w) * h, c.y), chroma(size_t(w + 1) * 2);
            for (size_t i = 0; i < chroma.size(); i += 2)
                chroma[i] = c.u, chroma[i + 1] = c.v;
            Picture pic;
            nv12ToBgra({luma.data(), size_t(w), chroma.data(), size_t(w + 1), w, h}, pic, k);
            ASSERT_EQ(pic.width, w);
            ASSERT_EQ(pic.height, h);
            ASSERT_EQ(pic.pixels.size(), size_t(w) * h * 4);
            for (size_t i = 0; i < pic.pixels.size(); i += 4) {
                ASSERT_EQ(pic.pixels[i], c.b) << c.name << " " << color::toString(k);
                ASSERT_EQ(pic.pixels[i + 1], c.g) << c.name << " " << color::toString(k);
                ASSERT_EQ(pic.pixels[i + 2], c.r) << c.name << " " << color::toString(k);
                ASSERT_EQ(pic.pixels[i + 3], 255) << c.name << " " << color::toString(k);
            }
        }
    }
}

TEST(Nv12ToBgra, EveryKernelMatchesTheFormulasOnRandomPictures) {
    std::mt19937 rng(7);
    std::vector<std::pair<int32_t, int32_t>> sizes = {{1920, 1080}, {1, 1}, {2, 1}, {1365, 767}};
    for (int32_t w = 1; w <= 70; ++w)
        sizes.push_back({w, 1 + w % 4});
    for (int i = 0; i < 40; ++i)
        sizes.push_back({1 + int32_t(rng() % 900), 1 + int32_t(rng() % 40)});
    for (auto [w, h] : sizes) {
        const Planes p = randomPlanes(rng, w, h, rng() % 37, rng() % 37);
        const Bytes expected = reference(p.view);
        for (Kernel k : supportedSimdLevels()) {
            Picture pic;
            nv12ToBgra(p.view, pic, k);
            ASSERT_EQ(pic.pixels, expected) << color::toString(k) << " " << w << "x" << h;
        }
    }
}

TEST(Nv12ToBgra, RowKernelsMatchTheScalarRowForEveryYUV) {
    // Each of 256 chroma rows (V) holds every U once; 128 luma rows give each pair all 256 Y
    // values. The widths leave the vector kernels tails of every kind.
    for (int32_t w : {517, 542}) {
        const size_t n = size_t(w);
        Bytes chroma(n + 1), luma(n), expected(n * 4), got(n * 4);
        for (Kernel k : supportedSimdLevels()) {
            const color::Nv12RowFn row = color::nv12Row(k);
            for (int v = 0; v < 256; ++v) {
                for (int32_t p = 0; p < (w + 1) / 2; ++p)
                    chroma[size_t(2 * p)] = uint8_t(p), chroma[size_t(2 * p + 1)] = uint8_t(v);
                for (int j = 0; j < 128; ++j) {
                    for (int32_t x = 0; x < w; ++x)
                        luma[size_t(x)] = uint8_t(2 * j + (x & 1));
                    color::nv12RowScalar(luma.data(), chroma.data(), w, expected.data());
                    row(luma.data(), chroma.data(), w, got.data());
                    ASSERT_EQ(got, expected) << color::toString(k) << " " << w << " V " << v;
                }
            }
        }
    }
}

TEST(Nv12ToBgra, PlanarChromaGivesTheSamePicture) {
    std::mt19937 rng(11);
    for (auto [w, h] : {std::pair{1920, 1080}, {257, 5}, {513, 3}, {31, 2}, {1, 1}}) {
        const Planes p = randomPlanes(rng, w, h, 3, 0);
        const int32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
        const size_t us = size_t(cw) + 5, vs = size_t(cw) + 9;
        Bytes u(us * ch), v(vs * ch);
        for (int32_t y = 0; y < ch; ++y) {
            for (int32_t x = 0; x < cw; ++x) {
                u[y * us + x] = p.view.chroma[y * p.view.chromaStride + 2 * x];
                v[y * vs + x] = p.view.chroma[y * p.view.chromaStride + 2 * x + 1];
            }
        }
        const Bytes expected = reference(p.view);
        for (Kernel k : supportedSimdLevels()) {
            Picture pic;
            i420ToBgra({p.view.luma, p.view.lumaStride, u.data(), us, v.data(), vs, w, h}, pic, k);
            ASSERT_EQ(pic.pixels, expected) << color::toString(k) << " " << w << "x" << h;
        }
    }
}

TEST(Nv12ToBgra, DecoderBufferWithCodedHeight) {
    // A 1920 x 1080 stream comes in a 1920 x 1088 buffer; the chroma follows the coded rows.
    std::mt19937 rng(3);
    const size_t stride = 1920;
    Bytes buffer(stride * 1088 * 3 / 2);
    for (uint8_t& b : buffer)
        b = uint8_t(rng());
    Picture pic;
    ASSERT_TRUE(nv12BufferToBgra(buffer, stride, 1088, 1920, 1080, pic));
    EXPECT_EQ(pic.width, 1920);
    EXPECT_EQ(pic.height, 1080);
    EXPECT_EQ(pic.pixels, reference({buffer.data(), stride, buffer.data() + stride * 1088, stride,
                                     1920, 1080}));
}

TEST(Nv12ToBgra, DecoderBufferTooShortOrSizesInconsistent) {
    const size_t stride = 64;
    const int32_t coded = 32;
    // Exactly long enough for a 63 x 31 picture: coded luma, 15 chroma rows and one pair row.
    Bytes exact((coded + 15) * stride + 64);
    Picture pic;
    EXPECT_TRUE(nv12BufferToBgra(exact, stride, coded, 63, 31, pic));
    EXPECT_EQ(pic.width, 63);
    Bytes shorter(exact.size() - 1);
    Picture untouched;
    EXPECT_FALSE(nv12BufferToBgra(shorter, stride, coded, 63, 31, untouched));
    EXPECT_FALSE(nv12BufferToBgra(exact, stride, coded, 63, 33, untouched));  // above coded
    EXPECT_FALSE(nv12BufferToBgra(exact, stride, coded, 65, 31, untouched));  // wider than rows
    EXPECT_FALSE(nv12BufferToBgra(exact, stride, coded, 0, 31, untouched));
    EXPECT_FALSE(nv12BufferToBgra(exact, stride, coded, 63, -1, untouched));
    EXPECT_EQ(untouched.width, 0);
    EXPECT_TRUE(untouched.pixels.empty());
}

TEST(ColourRoundTrip, ColoursComeBackClose) {
    // Limited range and shared chroma lose a little; each 2 x 2 block of one colour comes back
    // within a few levels per component.
    std::mt19937 rng(5);
    const int32_t w = 512, h = 2;
    Bytes bgra(size_t(w) * h * 4);
    for (int32_t x = 0; x < w; x += 2) {
        const uint8_t colour[3] = {uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
        for (int32_t y = 0; y < h; ++y)
            for (int32_t dx = 0; dx < 2; ++dx)
                for (int c = 0; c < 4; ++c)
                    bgra[(size_t(y) * w + x + dx) * 4 + c] = c < 3 ? colour[c] : 255;
    }
    RawFrame f;
    BgraToNv12().convert({bgra.data(), w, h, size_t(w) * 4}, w, h, f);
    Picture pic;
    nv12ToBgra({f.luma(), size_t(w), f.chroma(), size_t(w), w, h}, pic);
    for (size_t i = 0; i < bgra.size(); ++i)
        ASSERT_NEAR(pic.pixels[i], bgra[i], 4) << "byte " << i;
}

}  // namespace
}  // namespace ov
