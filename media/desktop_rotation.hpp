#pragma once
// A rotated display's desktop image turned upright: the duplication hands the image as the
// display scans it, and the output rotates it by a quarter turn or two to show it.

#include <cstdint>
#include <optional>

#include "media/bgra_to_nv12.hpp"
#include "media/output_size.hpp"
#include "wire/byte_codec.hpp"

namespace ov {

// Clockwise turns from the duplicated image to the desktop the user sees.
enum class Rotation { None, Quarter, Half, ThreeQuarters };

// The DXGI_MODE_ROTATION value of a duplication (0 unspecified and 1 identity both mean
// none); none for a value no display mode has.
std::optional<Rotation> rotationFromMode(int32_t mode);

// The upright desktop's size: the sides swap for a quarter turn either way.
FrameSize uprightSize(FrameSize image, Rotation rotation);

// Turns image upright into buffer (reused from frame to frame) and returns a view of it;
// Rotation::None returns image itself without copying.
BgraImage turnUpright(const BgraImage& image, Rotation rotation, Bytes& buffer);

}  // namespace ov
