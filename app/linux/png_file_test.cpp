#include "app/linux/png_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "app/linux/process_test_support.hpp"

namespace {

TEST(PngFile, WritesWhatReadsBack) {
    programtest::TempFolder folder;
    ov::Picture picture;
    picture.resize(7, 3);  // odd sizes: no row padding assumed
    for (size_t i = 0; i < picture.pixels.size(); ++i)
        picture.pixels[i] = (i % 4 == 3) ? 255 : uint8_t(i * 37);
    const std::string path = folder.file("p.png");
    writePng(path, picture);
    const ov::Picture back = readPng(path);
    EXPECT_EQ(back.width, 7);
    EXPECT_EQ(back.height, 3);
    EXPECT_EQ(back.pixels, picture.pixels);
}

TEST(PngFile, Failures) {
    programtest::TempFolder folder;
    EXPECT_THROW(writePng(folder.file("empty.png"), ov::Picture{}), std::runtime_error);
    ov::Picture one;
    one.resize(1, 1);
    EXPECT_THROW(writePng(folder.file("missing/dir/x.png"), one), std::runtime_error);
    EXPECT_THROW(readPng(folder.file("absent.png")), std::runtime_error);
}

}  // namespace
