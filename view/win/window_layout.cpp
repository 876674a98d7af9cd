#include "view/win/window_layout.hpp"

#include <array>
#include <cstdint>
#include <limits>

namespace ov {
namespace {

constexpr int kDividerX = 388;      // the 1-unit line between the host and client columns
constexpr int kDividerMargin = 20;  // above and below it
constexpr int kBannerWidth = 460;
constexpr int kBannerHeight = 44;
constexpr int kBannerTop = 8;  // below the top of the work area

using enum ControlKind;
using enum FontRole;

// Fields are always at x 412 with height 30; their font is the normal one, as for buttons.
constexpr std::array<ControlItem, 18> kMainControls = {{
    {Label, L"Allow remote control", 24, 20, 340, 26, 0, Heading},
    {Label, L"Your ID", 24, 60, 200, 20, 0, Normal},
    {Label, L"\u2026", 24, 80, 300, 44, kIdLabelId, Big},
    {PushButton, L"Copy", 300, 88, 64, 28, kCopyId, Normal},
    {Label, L"PIN", 24, 132, 200, 20, 0, Normal},
    {Label, L"\u2026", 24, 152, 200, 44, kPinLabelId, Big},
    {PushButton, L"New PIN", 280, 160, 84, 28, kNewPinId, Normal},
    {CheckBox, L"Allow control of mouse && keyboard", 24, 208, 340, 24, kAllowControlId, Normal},
    {CheckBox, L"Share clipboard (while control is allowed)", 24, 234, 340, 24, kShareClipboardId,
     Normal},
    {CheckBox, L"Share this computer's sound", 24, 260, 340, 24, kShareAudioId, Normal},
    {Label, L"Starting\u2026", 24, 290, 340, 36, kStatusLabelId, Normal},
    {Label, L"Control a remote computer", 412, 20, 340, 26, 0, Heading},
    {Label, L"Partner ID (or IP address on your LAN)", 412, 60, 340, 20, 0, Normal},
    {Field, L"ABCDE-FGHJK", 412, 82, 340, 30, kPartnerFieldId, Normal},
    {Label, L"PIN", 412, 124, 200, 20, 0, Normal},
    {NumberField, L"6-digit PIN", 412, 146, 160, 30, kPinFieldId, Normal},
    {DefaultButton, L"Connect", 632, 146, 120, 30, kConnectId, Normal},
    {Label,
     L"The partner opens Orvane Remote (Windows, Mac) and reads you its ID and PIN. Video and "
     L"input are end-to-end encrypted.",
     412, 196, 340, 80, 0, Normal},
}};

constexpr std::array<ControlItem, 2> kBannerControls = {{
    {CenteredLabel, L"\u25CF Your screen is being controlled remotely", 14, 0, 300, 44, 0, Normal},
    {PushButton, L"Disconnect", 330, 8, 116, 28, kDisconnectId, Normal},
}};

}  // namespace

int mulDiv(int a, int b, int c) {
    if (c == 0)
        return -1;
    const int64_t product = int64_t(a) * int64_t(b);
    // Round half away from zero: add half the divisor in the direction of the result's sign.
    const bool negative = (product < 0) != (c < 0);
    const int64_t half = (c < 0 ? -int64_t(c) : int64_t(c)) / 2;
    const int64_t magnitude = (product < 0 ? -product : product) + half;
    const int64_t quotient = magnitude / (c < 0 ? -int64_t(c) : int64_t(c));
    const int64_t result = negative ? -quotient : quotient;
    // As MulDiv: -1 for anything beyond +-(2^31 - 1), the lowest int included.
    if (result > std::numeric_limits<int>::max() || result < -std::numeric_limits<int>::max())
        return -1;
    return static_cast<int>(result);
}

int scaleForDpi(int value, int dpi) {
    return mulDiv(value, dpi, kBaseDpi);
}

int fontHeightForDpi(int points, int dpi) {
    return -mulDiv(points, dpi, kPointsPerInch);
}

std::span<const ControlItem> mainWindowControls() {
    return kMainControls;
}

std::span<const ControlItem> bannerControls() {
    return kBannerControls;
}

PixelRect scaledRect(const ControlItem& control, int dpi) {
    return {scaleForDpi(control.x, dpi), scaleForDpi(control.y, dpi),
            scaleForDpi(control.width, dpi), scaleForDpi(control.height, dpi)};
}

PixelRect dividerRect(int clientBottom, int dpi) {
    const int left = scaleForDpi(kDividerX, dpi);
    const int top = scaleForDpi(kDividerMargin, dpi);
    const int right = scaleForDpi(kDividerX + 1, dpi);
    const int bottom = clientBottom - scaleForDpi(kDividerMargin, dpi);
    return {left, top, right - left, bottom > top ? bottom - top : 0};
}

PixelRect bannerRect(int workLeft, int workTop, int workRight, int dpi) {
    const int width = scaleForDpi(kBannerWidth, dpi);
    const int height = scaleForDpi(kBannerHeight, dpi);
    return {(workLeft + workRight - width) / 2, workTop + scaleForDpi(kBannerTop, dpi), width,
            height};
}

}  // namespace ov
