#include "media/output_size.hpp"

namespace ov {

namespace {

constexpr int32_t kMinSide = 2;  // NV12 needs at least one chroma pair

int32_t evenAtLeastTwo(int64_t v) {
    v &= ~int64_t(1);
    return v < kMinSide ? kMinSide : int32_t(v);
}

}  // namespace

FrameSize outputSize(int32_t sourceWidth, int32_t sourceHeight, int32_t maxWidth) {
    if (sourceWidth <= maxWidth)
        return {evenAtLeastTwo(sourceWidth), evenAtLeastTwo(sourceHeight)};
    // Exact integer scaling: a double scale factor lands just below the integer for some
    // widths (2148 * (1920.0 / 2148) = 1919.99...), which would cost two columns.
    return {evenAtLeastTwo(maxWidth),
            evenAtLeastTwo(int64_t(sourceHeight) * maxWidth / sourceWidth)};
}

}  // namespace ov
