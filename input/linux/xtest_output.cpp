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
#include "input/virtual_keys.hpp"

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
    uint32_t virtualKey;
    uint32_t keysym;
};

constexpr KeysymRow kKeysymRows[] = {
    {vk::Back, XK_BackSpace},
    {vk::Tab, XK_Tab},
    {vk::Return, XK_Return},
    {vk::Shift, XK_Shift_L},
    {vk::Control, XK_Control_L},
    {vk::Menu, XK_Alt_L},
    {vk::Capital, XK_Caps_Lock},
    {vk::Escape, XK_Escape},
    {vk::Space, XK_space},
    {vk::Prior, XK_Prior},
    {vk::Next, XK_Next},
    {vk::End, XK_End},
    {vk::Home, XK_Home},
    {vk::Left, XK_Left},
    {vk::Up, XK_Up},
    {vk::Right, XK_Right},
    {vk::Down, XK_Down},
    {vk::Insert, XK_Insert},
    {vk::Delete, XK_Delete},
    {vk::LWin, XK_Super_L},
    {vk::RWin, XK_Super_R},
    {vk::Multiply, XK_KP_Multiply},
    {vk::Add, XK_KP_Add},
    {vk::Subtract, XK_KP_Subtract},
    {vk::Decimal, XK_KP_Decimal},
    {vk::Divide, XK_KP_Divide},
    {vk::NumLock, XK_Num_Lock},
    {vk::LShift, XK_Shift_L},
    {vk::RShift, XK_Shift_R},
    {vk::LControl, XK_Control_L},
    {vk::RControl, XK_Control_R},
    {vk::LMenu, XK_Alt_L},
    {vk::RMenu, XK_Alt_R},
    {vk::Oem1, XK_semicolon},
    {vk::OemPlus, XK_equal},
    {vk::OemComma, XK_comma},
    {vk::OemMinus, XK_minus},
    {vk::OemPeriod, XK_period},
    {vk::Oem2, XK_slash},
    {vk::Oem3, XK_grave},
    {vk::Oem4, XK_bracketleft},
    {vk::Oem5, XK_backslash},
    {vk::Oem6, XK_bracketright},
    {vk::Oem7, XK_apostrophe},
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

uint32_t keysymFromVirtualKey(uint32_t virtualKey) {
    if (virtualKey >= vk::LetterA && virtualKey < vk::LetterA + 26) {
        return XK_a + (virtualKey - vk::LetterA);
    }
    if (virtualKey >= vk::Digit0 && virtualKey < vk::Digit0 + 10) {
        return XK_0 + (virtualKey - vk::Digit0);
    }
    if (virtualKey >= vk::Numpad0 && virtualKey < vk::Numpad0 + 10) {
        return XK_KP_0 + (virtualKey - vk::Numpad0);
    }
    if (virtualKey >= vk::F1 && virtualKey < vk::F1 + 24) {
        return XK_F1 + (virtualKey - vk::F1);
    }
    for (const KeysymRow& row : kKeysymRows) {
        if (row.virtualKey == virtualKey) {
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

void XTestOutput::key(uint32_t virtualKey, bool, bool up) {
    const uint32_t keysym = keysymFromVirtualKey(virtualKey);
    if (keysym == 0) {
        return;
    }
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
