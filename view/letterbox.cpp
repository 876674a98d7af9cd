#include "view/letterbox.hpp"

#include <algorithm>

namespace ov {
namespace {

// A minimised or collapsed window reports sizes of 0; never divide by them.
int64_t atLeastOne(int32_t size) {
    return std::max<int64_t>(size, 1);
}

float clampFraction(float value) {
    if (!(value > 0.0f)) {
        return 0.0f;
    }
    return value > 1.0f ? 1.0f : value;
}

}  // namespace

PictureRect letterboxRect(int32_t clientWidth, int32_t clientHeight, int32_t pictureWidth,
                          int32_t pictureHeight) {
    const int64_t cw = atLeastOne(clientWidth);
    const int64_t ch = atLeastOne(clientHeight);
    if (pictureWidth <= 0 || pictureHeight <= 0) {
        return {0, 0, static_cast<int32_t>(cw), static_cast<int32_t>(ch)};
    }
    const int64_t scaledHeight = cw * pictureHeight / pictureWidth;
    if (scaledHeight <= ch) {
        return {0, static_cast<int32_t>((ch - scaledHeight) / 2), static_cast<int32_t>(cw),
                static_cast<int32_t>(scaledHeight)};
    }
    const int64_t scaledWidth = ch * pictureWidth / pictureHeight;
    return {static_cast<int32_t>((cw - scaledWidth) / 2), 0, static_cast<int32_t>(scaledWidth),
            static_cast<int32_t>(ch)};
}

PicturePoint pictureFraction(const PictureRect& picture, int32_t cursorX, int32_t cursorY) {
    const auto width = static_cast<float>(atLeastOne(picture.width));
    const auto height = static_cast<float>(atLeastOne(picture.height));
    return {clampFraction(static_cast<float>(cursorX - picture.left) / width),
            clampFraction(static_cast<float>(cursorY - picture.top) / height)};
}

}  // namespace ov
