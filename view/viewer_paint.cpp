#include "view/viewer_paint.hpp"

namespace ov {

StretchQuality stretchQualityFor(int32_t pictureWidth, int32_t shownWidth) {
    return pictureWidth > shownWidth ? StretchQuality::Filtered : StretchQuality::Plain;
}

std::vector<PictureRect> letterboxBands(int32_t clientWidth, int32_t clientHeight,
                                        const PictureRect& picture) {
    const int32_t pictureBottom = picture.top + picture.height;
    const int32_t pictureRight = picture.left + picture.width;
    const PictureRect candidates[4] = {
        {0, 0, clientWidth, picture.top},                                         // above
        {0, pictureBottom, clientWidth, clientHeight - pictureBottom},            // below
        {0, picture.top, picture.left, picture.height},                           // left
        {pictureRight, picture.top, clientWidth - pictureRight, picture.height},  // right
    };
    std::vector<PictureRect> bands;
    for (const PictureRect& band : candidates) {
        if (band.width > 0 && band.height > 0)
            bands.push_back(band);
    }
    return bands;
}

}  // namespace ov
