#include "media/pointer_arrow.hpp"

namespace ov {

void drawPointerArrow(RawFrame& frame, int64_t x0, int64_t y0) {
    uint8_t* luma = frame.luma();
    for (size_t i = 0; i < kPointerArrow.size(); ++i) {
        const int64_t y = y0 + int64_t(i);
        if (y < 0 || y >= frame.height)
            continue;
        const std::string_view row = kPointerArrow[i];
        for (size_t j = 0; j < row.size(); ++j) {
            const int64_t x = x0 + int64_t(j);
            if (x < 0 || x >= frame.width || row[j] == ' ')
                continue;
            luma[size_t(y) * size_t(frame.width) + size_t(x)] =
                row[j] == 'X' ? kArrowBlack : kArrowWhite;
        }
    }
}

void drawPointer(RawFrame& frame, int64_t x, int64_t y, int32_t sourceWidth, int32_t sourceHeight) {
    if (sourceWidth <= 0 || sourceHeight <= 0)
        return;
    drawPointerArrow(frame, x * frame.width / sourceWidth, y * frame.height / sourceHeight);
}

}  // namespace ov
