#include "app/linux/png_file.hpp"

#include <png.h>

#include <cstring>
#include <stdexcept>

void writePng(const std::string& path, const ov::Picture& picture) {
    if (picture.width <= 0 || picture.height <= 0)
        throw std::runtime_error("no picture to write to " + path);
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(picture.width);
    image.height = png_uint_32(picture.height);
    // Alpha is always 255: keep the three colours only.
    image.format = PNG_FORMAT_BGR;
    ov::Bytes bgr(size_t(picture.width) * size_t(picture.height) * 3);
    for (size_t p = 0, q = 0; p < picture.pixels.size(); p += ov::kBgraBytesPerPixel, q += 3) {
        bgr[q] = picture.pixels[p];
        bgr[q + 1] = picture.pixels[p + 1];
        bgr[q + 2] = picture.pixels[p + 2];
    }
    if (!png_image_write_to_file(&image, path.c_str(), 0, bgr.data(), 0, nullptr)) {
        const std::string message = image.message;
        png_image_free(&image);
        throw std::runtime_error("cannot write " + path + ": " + message);
    }
}

ov::Picture readPng(const std::string& path) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        throw std::runtime_error("cannot read " + path + ": " + image.message);
    image.format = PNG_FORMAT_BGRA;
    ov::Picture picture;
    picture.resize(int32_t(image.width), int32_t(image.height));
    if (!png_image_finish_read(&image, nullptr, picture.pixels.data(), 0, nullptr)) {
        const std::string message = image.message;
        png_image_free(&image);
        throw std::runtime_error("cannot read " + path + ": " + message);
    }
    return picture;
}
