/*
 * Owns three GDI fonts made for one DPI and hands them out by role; a handle taken from get is
 * borrowed and lasts until the next create or the destructor.
 */
#include "app/win/ui_fonts.hpp"

namespace ovwin {
namespace {

constexpr int kNormalPoints = 10;
constexpr int kHeadingPoints = 11;
constexpr int kBigPoints = 22;
constexpr const wchar_t* kFaceName = L"Segoe UI";

// Width 0 lets GDI choose the width that suits the height; the result is null if the font cannot
// be made.
HFONT makeFont(int points, int weight, int dpi) {
    return CreateFontW(ov::fontHeightForDpi(points, dpi), 0, 0, 0, weight, FALSE, FALSE, FALSE,
                       DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                       DEFAULT_PITCH | FF_DONTCARE, kFaceName);
}

}  // namespace

UiFonts::~UiFonts() {
    release();
}

void UiFonts::release() {
    // Goes through pointers to the members so that each can be set to null, which keeps a later
    // release from deleting a font twice.
    for (HFONT* font : {&normal_, &heading_, &big_}) {
        if (*font)
            DeleteObject(*font);
        *font = nullptr;
    }
}

void UiFonts::create(int dpi) {
    // The new fonts first: controls still hold the old ones until they are given the new.
    HFONT normal = makeFont(kNormalPoints, FW_NORMAL, dpi);
    HFONT heading = makeFont(kHeadingPoints, FW_SEMIBOLD, dpi);
    HFONT big = makeFont(kBigPoints, FW_SEMIBOLD, dpi);
    release();
    normal_ = normal;
    heading_ = heading;
    big_ = big;
}

HFONT UiFonts::get(ov::FontRole role) const {
    switch (role) {
        case ov::FontRole::Heading:
            return heading_;
        case ov::FontRole::Big:
            return big_;
        case ov::FontRole::Normal:
            break;
    }
    // Normal ends here, and so would a value outside the enumeration.
    return normal_;
}

int windowDpi(HWND window) {
    // GetDpiForWindow gives 0 for an invalid handle, which then counts as no window.
    const UINT dpi = window ? GetDpiForWindow(window) : 0;
    return dpi != 0 ? static_cast<int>(dpi) : ov::kBaseDpi;
}

}  // namespace ovwin
