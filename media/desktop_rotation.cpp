#include "media/desktop_rotation.hpp"

#include <cstring>

namespace ov {

std::optional<Rotation> rotationFromMode(int32_t mode) {
    switch (mode) {
        case 0:  // DXGI_MODE_ROTATION_UNSPECIFIED
        case 1:  // DXGI_MODE_ROTATION_IDENTITY
            return Rotation::None;
        case 2:
            return Rotation::Quarter;
        case 3:
            return Rotation::Half;
        case 4:
            return Rotation::ThreeQuarters;
        default:
            return std::nullopt;
    }
}

FrameSize uprightSize(FrameSize image, Rotation rotation) {
    if (rotation == Rotation::Quarter || rotation == Rotation::ThreeQuarters)
        return {image.height, image.width};
    return image;
}

BgraImage turnUpright(const BgraImage& image, Rotation rotation, Bytes& buffer) {
    if (rotation == Rotation::None)
        return image;
    const FrameSize out = uprightSize({image.width, image.height}, rotation);
    const size_t outPitch = size_t(out.width) * 4;
    buffer.resize(outPitch * size_t(out.height));
    const int32_t w = image.width;
    const int32_t h = image.height;
    // Each output row gathers one column (or, for a half turn, one reversed row) of the image.
    for (int32_t y = 0; y < out.height; ++y) {
        uint8_t* dst = buffer.data() + size_t(y) * outPitch;
        for (int32_t x = 0; x < out.width; ++x) {
            int32_t sx = 0, sy = 0;
            switch (rotation) {
                case Rotation::Quarter:  // clockwise: the image's left column becomes the top row
                    sx = y;
                    sy = h - 1 - x;
                    break;
                case Rotation::Half:
                    sx = w - 1 - x;
                    sy = h - 1 - y;
                    break;
                case Rotation::ThreeQuarters:
                    sx = w - 1 - y;
                    sy = x;
                    break;
                case Rotation::None:
                    break;
            }
            std::memcpy(dst + size_t(x) * 4,
                        image.pixels + size_t(sy) * image.pitch + size_t(sx) * 4, 4);
        }
    }
    return {buffer.data(), out.width, out.height, outPitch};
}

}  // namespace ov
