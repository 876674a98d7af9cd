#include "media/nv12_to_bgra.hpp"

#include <algorithm>
#include <array>

namespace ov {

namespace {

constexpr int32_t kChunk = 256;  // pixels interleaved at a time for the planar path

}  // namespace

void nv12ToBgra(const Nv12Image& image, Picture& picture, color::Kernel kernel) {
    picture.resize(image.width, image.height);
    const color::Nv12RowFn row = color::nv12Row(kernel);
    const size_t outStride = size_t(image.width) * kBgraBytesPerPixel;
    for (int32_t y = 0; y < image.height; ++y) {
        row(image.luma + size_t(y) * image.lumaStride,
            image.chroma + size_t(y / 2) * image.chromaStride, image.width,
            picture.pixels.data() + size_t(y) * outStride);
    }
}

void i420ToBgra(const I420Image& image, Picture& picture, color::Kernel kernel) {
    picture.resize(image.width, image.height);
    const color::Nv12RowFn row = color::nv12Row(kernel);
    const size_t outStride = size_t(image.width) * kBgraBytesPerPixel;
    std::array<uint8_t, kChunk> pairs;
    for (int32_t y = 0; y < image.height; ++y) {
        const uint8_t* luma = image.luma + size_t(y) * image.lumaStride;
        const uint8_t* u = image.u + size_t(y / 2) * image.uStride;
        const uint8_t* v = image.v + size_t(y / 2) * image.vStride;
        uint8_t* out = picture.pixels.data() + size_t(y) * outStride;
        for (int32_t x = 0; x < image.width; x += kChunk) {
            const int32_t n = std::min(kChunk, image.width - x);
            for (int32_t i = 0; i < (n + 1) / 2; ++i) {
                pairs[size_t(2 * i)] = u[x / 2 + i];
                pairs[size_t(2 * i + 1)] = v[x / 2 + i];
            }
            row(luma + x, pairs.data(), n, out + size_t(x) * kBgraBytesPerPixel);
        }
    }
}

bool nv12BufferToBgra(std::span<const uint8_t> buffer, size_t stride, int32_t codedHeight,
                      int32_t width, int32_t height, Picture& picture, color::Kernel kernel) {
    if (width <= 0 || height <= 0 || height > codedHeight)
        return false;
    const uint64_t pairBytes = uint64_t(width + (width & 1));
    if (pairBytes > stride)
        return false;
    // The last chroma row needs only its pairs, not a whole stride.
    const uint64_t needed = (uint64_t(codedHeight) + uint64_t(height - 1) / 2) * stride + pairBytes;
    if (needed > buffer.size())
        return false;
    nv12ToBgra({buffer.data(), stride, buffer.data() + size_t(codedHeight) * stride, stride, width,
                height},
               picture, kernel);
    return true;
}

}  // namespace ov
