/*
 * Translates between Windows virtual keys and wire key codes by table lookup. Letters, digits,
 * keypad digits and function keys form runs of consecutive virtual keys, so an array of codes
 * indexed by the offset in the run serves both directions; the other keys sit in kKeyRows as
 * pairs. Both functions handle the special cases before they search the rows, because some rows
 * would give a different answer. The mapping is not symmetric: several wire codes fold onto one
 * virtual key.
 */
#include "input/key_codes.hpp"

#include <array>

#include "input/virtual_keys.hpp"

namespace ov {
namespace {

// Wire codes of 'A' to 'Z', '0' to '9', VK_NUMPAD0 to VK_NUMPAD9 and VK_F1 to VK_F15, in the
// order of their virtual keys.
constexpr std::array<uint16_t, 26> kLetterCodes = {
    0, 11, 8, 2, 14, 3, 5, 4, 34, 38, 40, 37, 46, 45, 31, 35, 12, 15, 1, 17, 32, 9, 13, 7, 16, 6};
constexpr std::array<uint16_t, 10> kDigitCodes = {29, 18, 19, 20, 21, 23, 22, 26, 28, 25};
// Code 90 is skipped between keypad 7 and 8, so the codes cannot be computed from an offset.
constexpr std::array<uint16_t, 10> kNumpadCodes = {82, 83, 84, 85, 86, 87, 88, 89, 91, 92};
constexpr std::array<uint16_t, 15> kFunctionCodes = {122, 120, 99,  118, 96,  97,  98, 100,
                                                     101, 109, 103, 111, 105, 107, 113};

struct KeyRow {
    uint32_t virtualKey;
    uint16_t wireCode;
};

// The remaining keys; the first row with a matching key (or code) wins.
constexpr std::array<KeyRow, 41> kKeyRows = {{
    {vk::Return, 36},    {vk::Tab, 48},      {vk::Space, 49},    {vk::Back, 51},
    {vk::Escape, 53},    {vk::Delete, 117},  {vk::Home, 115},    {vk::End, 119},
    {vk::Prior, 116},    {vk::Next, 121},    {vk::Left, 123},    {vk::Right, 124},
    {vk::Down, 125},     {vk::Up, 126},      {vk::Insert, 114},  {vk::Capital, 57},
    {vk::Oem1, 41},      {vk::OemPlus, 24},  {vk::OemComma, 43}, {vk::OemMinus, 27},
    {vk::OemPeriod, 47}, {vk::Oem2, 44},     {vk::Oem3, 50},     {vk::Oem4, 33},
    {vk::Oem5, 42},      {vk::Oem6, 30},     {vk::Oem7, 39},     {vk::Multiply, 67},
    {vk::Add, 69},       {vk::Subtract, 78}, {vk::Decimal, 65},  {vk::Divide, 75},
    {vk::NumLock, 71},   {vk::LControl, 55}, {vk::RControl, 54}, {vk::LWin, 59},
    {vk::RWin, 62},      {vk::LMenu, 58},    {vk::RMenu, 61},    {vk::LShift, 56},
    {vk::RShift, 60},
}};

template <size_t N>
std::optional<uint32_t> indexOf(const std::array<uint16_t, N>& codes, uint16_t code) {
    for (size_t i = 0; i < N; ++i) {
        if (codes[i] == code) {
            return static_cast<uint32_t>(i);
        }
    }
    return std::nullopt;
}

// Virtual key first..first+N-1 to the code at the same index.
template <size_t N>
std::optional<uint16_t> inRange(uint32_t virtualKey, uint32_t first,
                                const std::array<uint16_t, N>& codes) {
    // The lower bound is tested before the subtraction, which would wrap around for a smaller
    // unsigned key. 'C' is first + 2 in the letters and gives code 8.
    if (virtualKey >= first && virtualKey < first + N) {
        return codes[virtualKey - first];
    }
    return std::nullopt;
}

}  // namespace

std::optional<uint16_t> wireKeyFromVirtualKey(uint32_t virtualKey, bool extended) {
    if (auto code = inRange(virtualKey, vk::LetterA, kLetterCodes)) {
        return code;
    }
    if (auto code = inRange(virtualKey, vk::Digit0, kDigitCodes)) {
        return code;
    }
    if (auto code = inRange(virtualKey, vk::Numpad0, kNumpadCodes)) {
        return code;
    }
    if (auto code = inRange(virtualKey, vk::F1, kFunctionCodes)) {
        return code;
    }
    // Has to come before the row search, where Return yields 36, the main Enter key, whatever the
    // flag.
    if (virtualKey == vk::Return && extended) {
        return kWireKeyKeypadEnter;
    }
    // Generic modifier codes; the viewer resolves them to their sides before it gets here.
    if (virtualKey == vk::Control) {
        // Ctrl travels as the Command code, in line with the LControl and RControl rows; the
        // wire's Control codes 59 and 62 belong to the logo keys there.
        return extended ? kWireKeyRightCommand : kWireKeyCommand;
    }
    if (virtualKey == vk::Menu) {
        return extended ? kWireKeyRightOption : kWireKeyOption;
    }
    if (virtualKey == vk::Shift) {
        return kWireKeyShift;
    }
    for (const KeyRow& row : kKeyRows) {
        if (row.virtualKey == virtualKey) {
            return row.wireCode;
        }
    }
    return std::nullopt;
}

std::optional<uint32_t> virtualKeyFromWireKey(uint16_t code) {
    // Wire code 0 is 'A' at index 0; the condition tests whether a value is present, so a zero
    // index still counts as a match.
    if (auto i = indexOf(kLetterCodes, code)) {
        return vk::LetterA + *i;
    }
    if (auto i = indexOf(kDigitCodes, code)) {
        return vk::Digit0 + *i;
    }
    // Has to run before the row search: the rows pair 59 and 62 with the logo keys, but a host
    // must replay them as Ctrl. 76 and 81 are in no table and get a key only here.
    switch (code) {
        case kWireKeyRightCommand:
        case kWireKeyRightControl:
            return vk::RControl;
        case kWireKeyCommand:
        case kWireKeyControl:
            return vk::LControl;
        case kWireKeyKeypadEnter:
            return vk::Return;
        case kWireKeyKeypadEquals:
            return vk::OemPlus;
        default:
            break;
    }
    if (auto i = indexOf(kNumpadCodes, code)) {
        return vk::Numpad0 + *i;
    }
    if (auto i = indexOf(kFunctionCodes, code)) {
        return vk::F1 + *i;
    }
    for (const KeyRow& row : kKeyRows) {
        if (row.wireCode == code) {
            return row.virtualKey;
        }
    }
    return std::nullopt;
}

// Return gives false, and as the original flag is not passed in, a keypad Enter replays as the
// main one.
bool isExtendedKey(uint32_t virtualKey) {
    switch (virtualKey) {
        case vk::Prior:
        case vk::Next:
        case vk::End:
        case vk::Home:
        case vk::Left:
        case vk::Up:
        case vk::Right:
        case vk::Down:
        case vk::Insert:
        case vk::Delete:
        case vk::LWin:
        case vk::RWin:
        case vk::Divide:
        case vk::NumLock:
        case vk::RControl:
        case vk::RMenu:
            return true;
        default:
            return false;
    }
}

}  // namespace ov
