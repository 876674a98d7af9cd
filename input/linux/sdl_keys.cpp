/*
 * Turns SDL scancodes and modifier bits into wire key codes and modifier flags. A scancode first
 * becomes a Windows virtual key with an extended flag, and wireKeyFromVirtualKey then picks the
 * code, so the wire codes of these keys come from one set of tables. The keypad equals key goes
 * straight to its code. The modifier flags follow the same swap as the key codes: Ctrl counts as
 * Command and the GUI key as Control.
 */
#include "input/linux/sdl_keys.hpp"

#include <array>

#include "input/input_event.hpp"
#include "input/key_codes.hpp"
#include "input/virtual_keys.hpp"

namespace ov {
namespace {

// SDL scancodes of the key runs and single keys used below.
constexpr uint32_t kSdlA = 4;   // A to Z: 4 to 29
// SDL puts 0 after 9, while the virtual keys start at 0, so digits and keypad digits each need a
// run and a single case.
constexpr uint32_t kSdl1 = 30;  // 1 to 9: 30 to 38, then 0 at 39
constexpr uint32_t kSdl0 = 39;
constexpr uint32_t kSdlF1 = 58;    // F1 to F12: 58 to 69
constexpr uint32_t kSdlF13 = 104;  // F13 to F24: 104 to 115
constexpr uint32_t kSdlKp1 = 89;   // keypad 1 to 9: 89 to 97, then keypad 0 at 98
constexpr uint32_t kSdlKp0 = 98;
constexpr uint32_t kSdlKpEnter = 88;
constexpr uint32_t kSdlKpEquals = 103;

struct SdlRow {
    uint32_t scancode;
    uint32_t virtualKey;
    bool extended;
};

// The Windows virtual key (US layout) of the other keys, with the extended flag that its key
// message would carry.
constexpr std::array<SdlRow, 42> kSdlRows = {{
    {40, vk::Return, false},    {41, vk::Escape, false},    {42, vk::Back, false},
    {43, vk::Tab, false},       {44, vk::Space, false},     {45, vk::OemMinus, false},
    {46, vk::OemPlus, false},   {47, vk::Oem4, false},      {48, vk::Oem6, false},
    {49, vk::Oem5, false},      {50, vk::Oem5, false},      {51, vk::Oem1, false},
    {52, vk::Oem7, false},      {53, vk::Oem3, false},      {54, vk::OemComma, false},
    {55, vk::OemPeriod, false}, {56, vk::Oem2, false},      {57, vk::Capital, false},
    {73, vk::Insert, true},     {74, vk::Home, true},       {75, vk::Prior, true},
    {76, vk::Delete, true},     {77, vk::End, true},        {78, vk::Next, true},
    {79, vk::Right, true},      {80, vk::Left, true},       {81, vk::Down, true},
    {82, vk::Up, true},         {83, vk::NumLock, true},    {84, vk::Divide, true},
    {85, vk::Multiply, false},  {86, vk::Subtract, false},  {87, vk::Add, false},
    {99, vk::Decimal, false},   {224, vk::LControl, false}, {225, vk::LShift, false},
    {226, vk::LMenu, false},    {227, vk::LWin, true},      {228, vk::RControl, true},
    {229, vk::RShift, false},   {230, vk::RMenu, true},     {231, vk::RWin, true},
}};

// extended defaults to false, which suits the runs; keypad Enter and the rows set it themselves.
struct KeyOf {
    uint32_t virtualKey = 0;
    bool extended = false;
};

std::optional<KeyOf> virtualKeyOf(uint32_t scancode) {
    if (scancode >= kSdlA && scancode < kSdlA + 26) {
        return KeyOf{vk::LetterA + (scancode - kSdlA)};
    }
    if (scancode >= kSdl1 && scancode < kSdl0) {
        // The extra 1 skips '0': scancode 30 gives Digit0 + 1, the key '1'.
        return KeyOf{vk::Digit0 + 1 + (scancode - kSdl1)};
    }
    if (scancode == kSdl0) {
        return KeyOf{vk::Digit0};
    }
    if (scancode >= kSdlF1 && scancode < kSdlF1 + 12) {
        return KeyOf{vk::F1 + (scancode - kSdlF1)};
    }
    if (scancode >= kSdlF13 && scancode < kSdlF13 + 12) {
        return KeyOf{vk::F1 + 12 + (scancode - kSdlF13)};
    }
    if (scancode >= kSdlKp1 && scancode < kSdlKp0) {
        return KeyOf{vk::Numpad0 + 1 + (scancode - kSdlKp1)};
    }
    if (scancode == kSdlKp0) {
        return KeyOf{vk::Numpad0};
    }
    if (scancode == kSdlKpEnter) {
        // The flag is all that separates this key from scancode 40: it turns code 36 into 76.
        return KeyOf{vk::Return, true};
    }
    for (const SdlRow& row : kSdlRows) {
        if (row.scancode == scancode) {
            return KeyOf{row.virtualKey, row.extended};
        }
    }
    return std::nullopt;
}

// SDL_Keymod bits.
constexpr uint16_t kSdlShift = 0x0001 | 0x0002;
// Each mask joins the left and right bits, so a wire flag does not say which side is held.
constexpr uint16_t kSdlCtrl = 0x0040 | 0x0080;
constexpr uint16_t kSdlAlt = 0x0100 | 0x0200;
constexpr uint16_t kSdlGui = 0x0400 | 0x0800;

}  // namespace

std::optional<uint16_t> wireKeyFromSdlScancode(uint32_t scancode) {
    // A Mac keyboard's keypad "=", which Windows keyboards lack.
    if (scancode == kSdlKpEquals) {
        return kWireKeyKeypadEquals;
    }
    const auto key = virtualKeyOf(scancode);
    if (!key) {
        return std::nullopt;
    }
    // Can still be empty: F16 to F24 have a virtual key but no wire code.
    return wireKeyFromVirtualKey(key->virtualKey, key->extended);
}

uint64_t wireModifiersFromSdlKeymod(uint16_t keymod) {
    uint64_t flags = 0;
    if (keymod & kSdlShift) {
        flags |= kModifierShift;
    }
    if (keymod & kSdlCtrl) {
        // Left Ctrl also travels as key code 55, Command, so flags and key events agree. A keymod
        // of 0x0041, left Ctrl with left Shift, gives Command and Shift.
        flags |= kModifierCommand;
    }
    if (keymod & kSdlAlt) {
        flags |= kModifierOption;
    }
    if (keymod & kSdlGui) {
        flags |= kModifierControl;
    }
    return flags;
}

}  // namespace ov
