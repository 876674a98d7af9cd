#include "input/linux/xtest_output.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "input/input_event.hpp"

namespace ov {
namespace {

// X pointer buttons: 1 left, 2 middle, 3 right, 4/5 wheel up/down, 6/7 wheel left/right,
// 8/9 back/forward.
constexpr std::array<unsigned, 5> kXButtons = {1, 3, 2, 8, 9};
constexpr unsigned kWheelUp = 4, kWheelDown = 5, kWheelLeft = 6, kWheelRight = 7;
// Clicks of one wheel call at most: a peer's absurd amount must not stall the host.
constexpr int64_t kMaxWheelClicks = 64;
// Keysyms of the Unicode range: 0x01000000 + the code point.
constexpr uint32_t kUnicodeKeysymBase = 0x01000000;
constexpr char32_t kMaxCodePoint = 0x10FFFF;

struct KeysymRow {
    uint16_t wireCode;
    uint32_t keysym;
};

// The keysym of each wire code (kVK) with a key here, the key at the same place on a US
// keyboard. Both Command and Control replay as Ctrl, as on a Windows host, so no code yields a
// Super key; the keypad Enter and "=" replay as the main Return and "=" keys.
constexpr KeysymRow kKeysymRows[] = {
    {0, XK_a},
    {1, XK_s},
    {2, XK_d},
    {3, XK_f},
    {4, XK_h},
    {5, XK_g},
    {6, XK_z},
    {7, XK_x},
    {8, XK_c},
    {9, XK_v},
    {11, XK_b},
    {12, XK_q},
    {13, XK_w},
    {14, XK_e},
    {15, XK_r},
    {16, XK_y},
    {17, XK_t},
    {18, XK_1},
    {19, XK_2},
    {20, XK_3},
    {21, XK_4},
    {22, XK_6},
    {23, XK_5},
    {24, XK_equal},
    {25, XK_9},
    {26, XK_7},
    {27, XK_minus},
    {28, XK_8},
    {29, XK_0},
    {30, XK_bracketright},
    {31, XK_o},
    {32, XK_u},
    {33, XK_bracketleft},
    {34, XK_i},
    {35, XK_p},
    {36, XK_Return},
    {37, XK_l},
    {38, XK_j},
    {39, XK_apostrophe},
    {40, XK_k},
    {41, XK_semicolon},
    {42, XK_backslash},
    {43, XK_comma},
    {44, XK_slash},
    {45, XK_n},
    {46, XK_m},
    {47, XK_period},
    {48, XK_Tab},
    {49, XK_space},
    {50, XK_grave},
    {51, XK_BackSpace},
    {53, XK_Escape},
    {54, XK_Control_R},
    {55, XK_Control_L},
    {56, XK_Shift_L},
    {57, XK_Caps_Lock},
    {58, XK_Alt_L},
    {59, XK_Control_L},
    {60, XK_Shift_R},
    {61, XK_Alt_R},
    {62, XK_Control_R},
    {65, XK_KP_Decimal},
    {67, XK_KP_Multiply},
    {69, XK_KP_Add},
    {71, XK_Num_Lock},
    {75, XK_KP_Divide},
    {76, XK_Return},
    {78, XK_KP_Subtract},
    {81, XK_equal},
    {82, XK_KP_0},
    {83, XK_KP_1},
    {84, XK_KP_2},
    {85, XK_KP_3},
    {86, XK_KP_4},
    {87, XK_KP_5},
    {88, XK_KP_6},
    {89, XK_KP_7},
    {91, XK_KP_8},
    {92, XK_KP_9},
    {96, XK_F5},
    {97, XK_F6},
    {98, XK_F7},
    {99, XK_F3},
    {100, XK_F8},
    {101, XK_F9},
    {103, XK_F11},
    {105, XK_F13},
    {107, XK_F14},
    {109, XK_F10},
    {111, XK_F12},
    {113, XK_F15},
    {114, XK_Insert},
    {115, XK_Home},
    {116, XK_Prior},
    {117, XK_Delete},
    {118, XK_F4},
    {119, XK_End},
    {120, XK_F2},
    {121, XK_Next},
    {122, XK_F1},
    {123, XK_Left},
    {124, XK_Right},
    {125, XK_Down},
    {126, XK_Up},
};

// A right-hand modifier that the keymap lacks (Alt_R is often ISO_Level3_Shift) plays as the
// left one.
uint32_t leftTwin(uint32_t keysym) {
    switch (keysym) {
        case XK_Shift_R:
            return XK_Shift_L;
        case XK_Control_R:
            return XK_Control_L;
        case XK_Alt_R:
            return XK_Alt_L;
        case XK_Super_R:
            return XK_Super_L;
        default:
            return 0;
    }
}

}  // namespace

uint32_t keysymFromWireKey(uint16_t code) {
    for (const KeysymRow& row : kKeysymRows) {
        if (row.wireCode == code) {
            return row.keysym;
        }
    }
    return 0;
}

uint32_t keysymFromCodePoint(char32_t codePoint) {
    switch (codePoint) {
        case U'\n':
        case U'\r':
            return XK_Return;
        case U'\t':
            return XK_Tab;
        case U'\b':
            return XK_BackSpace;
        default:
            break;
    }
    if ((codePoint >= 0x20 && codePoint <= 0x7E) || (codePoint >= 0xA0 && codePoint <= 0xFF)) {
        return codePoint;  // Latin-1 keysyms are the code points themselves
    }
    if (codePoint < 0xA0 || (codePoint >= 0xD800 && codePoint <= 0xDFFF) ||
        codePoint > kMaxCodePoint) {
        return 0;
    }
    return kUnicodeKeysymBase + codePoint;
}

struct XTestOutput::Impl {
    // A keycode without symbols that typing has mapped to a keysym.
    struct Borrowed {
        KeyCode code;
        KeySym keysym = NoSymbol;
        uint64_t lastUse = 0;
    };

    Display* display = nullptr;
    int buttonCount = 0;
    std::array<int64_t, 2> wheelRest{};  // vertical, horizontal
    bool sparesFound = false;
    std::vector<Borrowed> spares;
    uint64_t uses = 0;

    void flush() { XSync(display, False); }

    void click(unsigned button) {
        XTestFakeButtonEvent(display, button, True, CurrentTime);
        XTestFakeButtonEvent(display, button, False, CurrentTime);
    }

    void tap(KeyCode code) {
        XTestFakeKeyEvent(display, code, True, CurrentTime);
        XTestFakeKeyEvent(display, code, False, CurrentTime);
    }

    void findSpares() {
        sparesFound = true;
        int first = 0, last = 0;
        XDisplayKeycodes(display, &first, &last);
        int perCode = 0;
        KeySym* map =
            XGetKeyboardMapping(display, static_cast<KeyCode>(first), last - first + 1, &perCode);
        if (!map) {
            return;
        }
        for (int code = first; code <= last; ++code) {
            const KeySym* syms = map + static_cast<ptrdiff_t>(code - first) * perCode;
            if (std::all_of(syms, syms + perCode, [](KeySym s) { return s == NoSymbol; })) {
                spares.push_back({static_cast<KeyCode>(code)});
            }
        }
        XFree(map);
    }

    // The keycode that types keysym without Shift or other levels; 0 when there is none.
    KeyCode plainKeycode(KeySym keysym) {
        const KeyCode code = XKeysymToKeycode(display, keysym);
        if (code == 0) {
            return 0;
        }
        int perCode = 0;
        KeySym* syms = XGetKeyboardMapping(display, code, 1, &perCode);
        const bool plain = syms && perCode > 0 && syms[0] == keysym;
        if (syms) {
            XFree(syms);
        }
        return plain ? code : 0;
    }

    // A spare keycode mapped to keysym on both levels, so Shift does not change it. Reuses the
    // least recently used spare when all are taken; 0 when the keymap has none.
    KeyCode borrowedKeycode(KeySym keysym) {
        if (!sparesFound) {
            findSpares();
        }
        if (spares.empty()) {
            return 0;
        }
        ++uses;
        for (Borrowed& b : spares) {
            if (b.keysym == keysym) {
                b.lastUse = uses;
                return b.code;
            }
        }
        Borrowed& b = *std::min_element(
            spares.begin(), spares.end(),
            [](const Borrowed& l, const Borrowed& r) { return l.lastUse < r.lastUse; });
        KeySym both[2] = {keysym, keysym};
        XChangeKeyboardMapping(display, b.code, 2, both, 1);
        flush();
        b.keysym = keysym;
        b.lastUse = uses;
        return b.code;
    }

    void restoreSpares() {
        bool changed = false;
        for (Borrowed& b : spares) {
            if (b.keysym != NoSymbol) {
                KeySym none[2] = {NoSymbol, NoSymbol};
                XChangeKeyboardMapping(display, b.code, 2, none, 1);
                b.keysym = NoSymbol;
                changed = true;
            }
        }
        if (changed) {
            flush();
        }
    }

    void type(char32_t codePoint) {
        const KeySym keysym = keysymFromCodePoint(codePoint);
        if (keysym == 0) {
            return;
        }
        KeyCode code = plainKeycode(keysym);
        if (code == 0) {
            code = borrowedKeycode(keysym);
        }
        if (code != 0) {
            tap(code);
        }
    }
};

XTestOutput::XTestOutput(const char* displayName) : impl_(std::make_unique<Impl>()) {
    impl_->display = XOpenDisplay(displayName);
    if (!impl_->display) {
        throw std::runtime_error("XOpenDisplay failed");
    }
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(impl_->display, &eventBase, &errorBase, &major, &minor)) {
        XCloseDisplay(impl_->display);
        throw std::runtime_error("X display has no XTEST extension");
    }
    // Injected input must get through while another client grabs the server.
    XTestGrabControl(impl_->display, True);
    unsigned char map[32];
    impl_->buttonCount = XGetPointerMapping(impl_->display, map, sizeof map);
}

XTestOutput::~XTestOutput() {
    impl_->restoreSpares();
    XCloseDisplay(impl_->display);
}

void XTestOutput::mouseMoveAbsolute(int32_t x, int32_t y) {
    Display* d = impl_->display;
    const int screen = DefaultScreen(d);
    // 0 is the first pixel and kAbsoluteMax the last, as on Windows.
    const auto toPixel = [](int32_t units, int size) {
        const int64_t clamped = std::clamp<int64_t>(units, 0, kAbsoluteMax);
        return static_cast<int>((clamped * (size - 1) + kAbsoluteMax / 2) / kAbsoluteMax);
    };
    XTestFakeMotionEvent(d, screen, toPixel(x, DisplayWidth(d, screen)),
                         toPixel(y, DisplayHeight(d, screen)), CurrentTime);
    impl_->flush();
}

void XTestOutput::mouseButton(uint8_t button, bool down) {
    const unsigned xButton = kXButtons[std::min<size_t>(button, kXButtons.size() - 1)];
    // A button the pointer lacks would be a protocol error, which ends an Xlib client.
    if (static_cast<int>(xButton) > impl_->buttonCount) {
        return;
    }
    XTestFakeButtonEvent(impl_->display, xButton, down ? True : False, CurrentTime);
    impl_->flush();
}

void XTestOutput::mouseWheel(int32_t amount, bool horizontal) {
    int64_t& rest = impl_->wheelRest[horizontal ? 1 : 0];
    const int64_t total = rest + amount;
    const int64_t clicks = total / kWheelDelta;
    rest = total % kWheelDelta;
    if (clicks == 0) {
        return;
    }
    unsigned button = 0;
    if (horizontal) {
        button = clicks > 0 ? kWheelRight : kWheelLeft;
    } else {
        button = clicks > 0 ? kWheelUp : kWheelDown;
    }
    if (static_cast<int>(button) > impl_->buttonCount) {
        return;
    }
    for (int64_t i = 0; i < std::min(std::abs(clicks), kMaxWheelClicks); ++i) {
        impl_->click(button);
    }
    impl_->flush();
}

std::optional<uint32_t> XTestOutput::keyFor(uint16_t wireCode) const {
    const uint32_t keysym = keysymFromWireKey(wireCode);
    if (keysym == 0) {
        return std::nullopt;
    }
    return keysym;
}

void XTestOutput::key(uint32_t keysym, bool up) {
    KeyCode code = XKeysymToKeycode(impl_->display, keysym);
    if (code == 0 && leftTwin(keysym) != 0) {
        code = XKeysymToKeycode(impl_->display, leftTwin(keysym));
    }
    if (code == 0) {
        return;
    }
    XTestFakeKeyEvent(impl_->display, code, up ? False : True, CurrentTime);
    impl_->flush();
}

void XTestOutput::unicodeText(std::u16string_view units) {
    for (size_t i = 0; i < units.size(); ++i) {
        char32_t codePoint = units[i];
        const bool high = codePoint >= 0xD800 && codePoint <= 0xDBFF;
        if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        }
        impl_->type(codePoint);  // a lone surrogate types nothing
    }
    impl_->flush();
}

std::unique_ptr<InjectorOutput> makeSystemInjectorOutput() {
    return std::make_unique<XTestOutput>();
}

}  // namespace ov
