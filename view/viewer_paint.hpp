#pragma once
// How the viewer window paints a picture into its client area: the black bands around the
// letterboxed picture and the stretch quality. Pure; the Win32 window applies them.

#include <cstdint>
#include <vector>

#include "view/letterbox.hpp"

namespace ov {

enum class StretchQuality : uint8_t {
    Filtered,  // HALFTONE: shrinking needs the filter
    Plain,     // COLORONCOLOR: enlarging looks the same without it and costs far less
};

// Filtered exactly when the picture is wider than the rectangle it is drawn into.
StretchQuality stretchQualityFor(int32_t pictureWidth, int32_t shownWidth);

// The parts of a clientWidth x clientHeight area outside picture (above, below, left,
// right; empty ones left out), which are filled black.
std::vector<PictureRect> letterboxBands(int32_t clientWidth, int32_t clientHeight,
                                        const PictureRect& picture);

}  // namespace ov
