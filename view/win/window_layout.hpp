#pragma once
// Where the controls of the main window and the banner sit, in units of 1/96 inch, and how
// those units become pixels at a display's DPI. Pure data and arithmetic, so the layout is
// checked without a window; the Win32 windows create their controls from these tables.

#include <windows.h>

#include <cstdint>
#include <span>

namespace ov {

constexpr int kBaseDpi = 96;  // the DPI at which one unit is one pixel
constexpr int kPointsPerInch = 72;

// Client area of the main window and the size it is created with before it is fitted.
constexpr int kMainClientWidth = 776;
constexpr int kMainClientHeight = 330;
constexpr int kMainInitialWidth = 800;
constexpr int kMainInitialHeight = 400;

// Control IDs (WM_COMMAND's low word); labels without an ID use 0.
constexpr int kIdLabelId = 100;
constexpr int kPinLabelId = 101;
constexpr int kNewPinId = 102;
constexpr int kCopyId = 103;
constexpr int kAllowControlId = 104;
constexpr int kStatusLabelId = 105;
constexpr int kPartnerFieldId = 106;
constexpr int kPinFieldId = 107;
constexpr int kConnectId = 108;
constexpr int kDisconnectId = 109;
constexpr int kShareClipboardId = 110;
constexpr int kShareAudioId = 111;
constexpr int kEnterCommandId = IDOK;  // what the dialog manager sends for Enter

enum class ControlKind : uint8_t {
    Label,          // STATIC
    CenteredLabel,  // STATIC with SS_CENTERIMAGE (the banner's text)
    PushButton,
    DefaultButton,  // BS_DEFPUSHBUTTON: Enter presses it
    CheckBox,       // BS_AUTOCHECKBOX
    Field,          // EDIT with ES_AUTOHSCROLL
    NumberField,    // EDIT with ES_AUTOHSCROLL | ES_NUMBER
};

enum class FontRole : uint8_t { Normal, Heading, Big };

struct ControlItem {
    ControlKind kind;
    const wchar_t* text;  // for fields: the cue banner
    int x;
    int y;
    int width;
    int height;
    int id;
    FontRole font;
};

struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const PixelRect&) const = default;
};

// value * dpi / 96, rounded half away from zero as MulDiv rounds.
int scaleForDpi(int value, int dpi);
// MulDiv(a, b, c): a * b / c in 64 bits, rounded half away from zero; -1 when c is 0 or the
// result is beyond +-(2^31 - 1).
int mulDiv(int a, int b, int c);
// The LOGFONT height of a font of the given size: -MulDiv(points, dpi, 72).
int fontHeightForDpi(int points, int dpi);

// The seventeen controls of the main window in creation order, which is also the Tab order.
std::span<const ControlItem> mainWindowControls();
// The banner's label and its "Disconnect" button.
std::span<const ControlItem> bannerControls();

PixelRect scaledRect(const ControlItem& control, int dpi);

// The line between the two columns of the main window, in client pixels.
PixelRect dividerRect(int clientBottom, int dpi);

// The banner centred at the top of the work area: 460 x 44 units, 8 units below its top.
PixelRect bannerRect(int workLeft, int workTop, int workRight, int dpi);

}  // namespace ov
