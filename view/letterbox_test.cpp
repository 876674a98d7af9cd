#include "view/letterbox.hpp"

#include <gtest/gtest.h>

namespace ov {
namespace {

TEST(LetterboxRect, FitsThePictureAndCentresItBetweenBands) {
    struct Case {
        int32_t clientWidth, clientHeight, pictureWidth, pictureHeight;
        PictureRect expected;
    };
    const Case cases[] = {
        {1280, 720, 1920, 1080, {0, 0, 1280, 720}},             // same shape
        {1000, 1000, 1920, 1080, {0, 219, 1000, 562}},          // 1000 * 1080 / 1920 = 562.5
        {1000, 500, 1920, 1080, {56, 0, 888, 500}},             // 500 * 1920 / 1080 = 888.9
        {1920, 1080, 640, 480, {240, 0, 1440, 1080}},           // enlarged
        {801, 600, 800, 600, {0, 0, 801, 600}},                 // 801 * 600 / 800 = 600.75
        {40000, 40000, 60000, 50000, {0, 3333, 40000, 33333}},  // needs 64-bit products
        {1280, 720, 0, 0, {0, 0, 1280, 720}},                   // before the first picture
        {1280, 720, 1920, 0, {0, 0, 1280, 720}},
        {0, 0, 1920, 1080, {0, 0, 1, 0}},  // minimised window
        {0, 0, 0, 0, {0, 0, 1, 1}},
    };
    for (const Case& c : cases) {
        const PictureRect r =
            letterboxRect(c.clientWidth, c.clientHeight, c.pictureWidth, c.pictureHeight);
        EXPECT_EQ(r, c.expected) << c.clientWidth << "x" << c.clientHeight << " picture "
                                 << c.pictureWidth << "x" << c.pictureHeight << ": " << r.left
                                 << "," << r.top << " " << r.width << "x" << r.height;
    }
}

TEST(PictureFraction, BandsClampToTheNearestEdge) {
    // 1920 x 1080 in a 1000 x 500 area: bands of 56 pixels left and right.
    const PictureRect picture = letterboxRect(1000, 500, 1920, 1080);
    struct Case {
        int32_t x, y;
        float expectedX, expectedY;
    };
    const Case cases[] = {
        {0, 0, 0.0f, 0.0f},                            // on the left band
        {56, 250, 0.0f, 0.5f},                         // the picture's left edge
        {500, 125, 0.5f, 0.25f},                       // centre column
        {943, 499, 887.0f / 888.0f, 499.0f / 500.0f},  // last pixel inside
        {944, 500, 1.0f, 1.0f},                        // just beyond the right and bottom edges
        {999, 0, 1.0f, 0.0f},                          // on the right band
        {-300, -2, 0.0f, 0.0f},                        // captured mouse left of the window
        {32767, 32767, 1.0f, 1.0f},
    };
    for (const Case& c : cases) {
        const PicturePoint p = pictureFraction(picture, c.x, c.y);
        EXPECT_EQ(p.x, c.expectedX) << c.x << "," << c.y;
        EXPECT_EQ(p.y, c.expectedY) << c.x << "," << c.y;
    }
}

TEST(PictureFraction, EmptyRectanglesNeverDivideByZero) {
    const PicturePoint p = pictureFraction({10, 10, 0, -4}, 11, 9);
    EXPECT_EQ(p.x, 1.0f);
    EXPECT_EQ(p.y, 0.0f);
}

}  // namespace
}  // namespace ov
