// Checked against SDL2's own headers, so the numbers of the table cannot drift.
#include "input/linux/sdl_keys.hpp"

#include <SDL2/SDL_keycode.h>
#include <SDL2/SDL_scancode.h>
#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <utility>

#include "input/input_event.hpp"

namespace ov {
namespace {

// Pins down the key and modifier translation from two directions. A hand-picked list ties SDL's
// named scancodes to wire codes, so a renumbered enumerator or a wrong row shows up by name. A
// second, purely numeric table is then compared with the function over a whole range of inputs,
// which also proves that unlisted scancodes give no value. Modifier states are checked separately,
// first side by side and then combined. The tests share only constant tables, so they can run in
// any order.
struct ScancodeCase {
    SDL_Scancode scancode;
    uint16_t wireCode;  // kVK constant of the key at the same place
};

// Wire codes may repeat here: BACKSLASH and NONUSHASH both expect 0x2A. A scancode should appear
// once, since two rows with different codes could not both pass. The hex codes equal the decimal
// ones of kEarlierPath: LCTRL is scancode 224, and 0x37 is the 55 listed there.
const ScancodeCase kScancodes[] = {
    {SDL_SCANCODE_A, 0x00},
    {SDL_SCANCODE_S, 0x01},
    {SDL_SCANCODE_Q, 0x0C},
    {SDL_SCANCODE_Z, 0x06},
    {SDL_SCANCODE_1, 0x12},
    {SDL_SCANCODE_9, 0x19},
    {SDL_SCANCODE_0, 0x1D},
    {SDL_SCANCODE_RETURN, 0x24},
    {SDL_SCANCODE_ESCAPE, 0x35},
    {SDL_SCANCODE_BACKSPACE, 0x33},
    {SDL_SCANCODE_TAB, 0x30},
    {SDL_SCANCODE_SPACE, 0x31},
    {SDL_SCANCODE_MINUS, 0x1B},
    {SDL_SCANCODE_EQUALS, 0x18},
    {SDL_SCANCODE_LEFTBRACKET, 0x21},
    {SDL_SCANCODE_RIGHTBRACKET, 0x1E},
    {SDL_SCANCODE_BACKSLASH, 0x2A},
    {SDL_SCANCODE_NONUSHASH, 0x2A},
    {SDL_SCANCODE_SEMICOLON, 0x29},
    {SDL_SCANCODE_APOSTROPHE, 0x27},
    {SDL_SCANCODE_GRAVE, 0x32},
    {SDL_SCANCODE_COMMA, 0x2B},
    {SDL_SCANCODE_PERIOD, 0x2F},
    {SDL_SCANCODE_SLASH, 0x2C},
    {SDL_SCANCODE_CAPSLOCK, 0x39},
    {SDL_SCANCODE_F1, 0x7A},
    {SDL_SCANCODE_F5, 0x60},
    {SDL_SCANCODE_F12, 0x6F},
    {SDL_SCANCODE_F13, 0x69},
    {SDL_SCANCODE_F15, 0x71},
    {SDL_SCANCODE_INSERT, 0x72},
    {SDL_SCANCODE_HOME, 0x73},
    {SDL_SCANCODE_PAGEUP, 0x74},
    {SDL_SCANCODE_DELETE, 0x75},
    {SDL_SCANCODE_END, 0x77},
    {SDL_SCANCODE_PAGEDOWN, 0x79},
    {SDL_SCANCODE_RIGHT, 0x7C},
    {SDL_SCANCODE_LEFT, 0x7B},
    {SDL_SCANCODE_DOWN, 0x7D},
    {SDL_SCANCODE_UP, 0x7E},
    {SDL_SCANCODE_NUMLOCKCLEAR, 0x47},
    {SDL_SCANCODE_KP_DIVIDE, 0x4B},
    {SDL_SCANCODE_KP_MULTIPLY, 0x43},
    {SDL_SCANCODE_KP_MINUS, 0x4E},
    {SDL_SCANCODE_KP_PLUS, 0x45},
    {SDL_SCANCODE_KP_ENTER, 0x4C},
    {SDL_SCANCODE_KP_1, 0x53},
    {SDL_SCANCODE_KP_8, 0x5B},
    {SDL_SCANCODE_KP_9, 0x5C},
    {SDL_SCANCODE_KP_0, 0x52},
    {SDL_SCANCODE_KP_PERIOD, 0x41},
    {SDL_SCANCODE_KP_EQUALS, 0x51},
    {SDL_SCANCODE_LCTRL, 0x37},  // Ctrl travels as Command
    {SDL_SCANCODE_RCTRL, 0x36},
    {SDL_SCANCODE_LGUI, 0x3B},  // the logo keys as Control
    {SDL_SCANCODE_RGUI, 0x3E},
    {SDL_SCANCODE_LALT, 0x3A},
    {SDL_SCANCODE_RALT, 0x3D},
    {SDL_SCANCODE_LSHIFT, 0x38},
    {SDL_SCANCODE_RSHIFT, 0x3C},
};

TEST(WireKeyFromSdlScancode, KeysMapToTheCodeOfTheSamePlace) {
    for (const ScancodeCase& c : kScancodes) {
        // The optional equals a plain code only when it holds a value, so A's code 0x00 is told
        // apart from no key. The scancode is printed because the loop goes on after a failure.
        EXPECT_EQ(wireKeyFromSdlScancode(c.scancode), c.wireCode) << int(c.scancode);
    }
}

TEST(WireKeyFromSdlScancode, KeysAWindowsViewerCannotSendHaveNoCode) {
    for (SDL_Scancode none : {SDL_SCANCODE_UNKNOWN, SDL_SCANCODE_PRINTSCREEN, SDL_SCANCODE_PAUSE,
                              SDL_SCANCODE_SCROLLLOCK, SDL_SCANCODE_APPLICATION,
                              SDL_SCANCODE_NONUSBACKSLASH, SDL_SCANCODE_F16, SDL_SCANCODE_F24,
                              SDL_SCANCODE_MUTE, SDL_SCANCODE_VOLUMEUP, SDL_SCANCODE_MODE}) {
        EXPECT_EQ(wireKeyFromSdlScancode(none), std::nullopt) << int(none);
    }
    // The enumerator count is one past the last valid scancode, so the lookup must also cope with
    // numbers that name no key.
    EXPECT_EQ(wireKeyFromSdlScancode(SDL_NUM_SCANCODES), std::nullopt);
}

// Every scancode with a wire code, as the viewer sent it when its keys went through Windows
// virtual keys first: scancode, wire code. Every other scancode sends nothing.
const std::pair<uint32_t, uint16_t> kEarlierPath[] = {
    {4, 0},     {5, 11},   {6, 8},    {7, 2},    {8, 14},   {9, 3},    {10, 5},    {11, 4},
    {12, 34},   {13, 38},  {14, 40},  {15, 37},  {16, 46},  {17, 45},  {18, 31},   {19, 35},
    {20, 12},   {21, 15},  {22, 1},   {23, 17},  {24, 32},  {25, 9},   {26, 13},   {27, 7},
    {28, 16},   {29, 6},   {30, 18},  {31, 19},  {32, 20},  {33, 21},  {34, 23},   {35, 22},
    {36, 26},   {37, 28},  {38, 25},  {39, 29},  {40, 36},  {41, 53},  {42, 51},   {43, 48},
    {44, 49},   {45, 27},  {46, 24},  {47, 33},  {48, 30},  {49, 42},  {50, 42},   {51, 41},
    {52, 39},   {53, 50},  {54, 43},  {55, 47},  {56, 44},  {57, 57},  {58, 122},  {59, 120},
    {60, 99},   {61, 118}, {62, 96},  {63, 97},  {64, 98},  {65, 100}, {66, 101},  {67, 109},
    {68, 103},  {69, 111}, {73, 114}, {74, 115}, {75, 116}, {76, 117}, {77, 119},  {78, 121},
    {79, 124},  {80, 123}, {81, 125}, {82, 126}, {83, 71},  {84, 75},  {85, 67},   {86, 78},
    {87, 69},   {88, 76},  {89, 83},  {90, 84},  {91, 85},  {92, 86},  {93, 87},   {94, 88},
    {95, 89},   {96, 91},  {97, 92},  {98, 82},  {99, 65},  {103, 81}, {104, 105}, {105, 107},
    {106, 113}, {224, 55}, {225, 56}, {226, 58}, {227, 59}, {228, 54}, {229, 60},  {230, 61},
    {231, 62},
};

TEST(WireKeyFromSdlScancode, SendsWhatTheViewerSentThroughVirtualKeys) {
    std::map<uint32_t, uint16_t> expected(std::begin(kEarlierPath), std::end(kEarlierPath));
    // A map keeps one entry per scancode, so a duplicated row would make it smaller than the
    // table. Stopping here prevents a sweep against an incomplete expectation. Repeated wire codes
    // are fine, as with scancodes 49 and 50, which both give 42.
    ASSERT_EQ(expected.size(), std::size(kEarlierPath));
    // The sweep runs well past SDL's scancodes to catch a lookup that narrows its argument: 260
    // cut to 8 bits is 4, which would wrongly yield the code of A.
    for (uint32_t scancode = 0; scancode <= 0x1000; ++scancode) {
        // Uses find because indexing the map would insert 0 for a missing scancode, and 0 is a
        // real wire code.
        const auto found = expected.find(scancode);
        if (found == expected.end()) {
            EXPECT_EQ(wireKeyFromSdlScancode(scancode), std::nullopt) << scancode;
        } else {
            EXPECT_EQ(wireKeyFromSdlScancode(scancode), found->second) << scancode;
        }
    }
}

TEST(WireModifiersFromSdlKeymod, SidesMergeAndCtrlIsCommand) {
    EXPECT_EQ(wireModifiersFromSdlKeymod(KMOD_NONE), 0u);
    EXPECT_EQ(wireModifiersFromSdlKeymod(KMOD_LSHIFT), kModifierShift);
    EXPECT_EQ(wireModifiersFromSdlKeymod(KMOD_RSHIFT), kModifierShift);
    EXPECT_EQ(wireModifiersFromSdlKeymod(KMOD_RCTRL), kModifierCommand);
    EXPECT_EQ(wireModifiersFromSdlKeymod(KMOD_LALT), kModifierOption);
    EXPECT_EQ(wireModifiersFromSdlKeymod(KMOD_RGUI), kModifierControl);
    // Lock and mode states add no flags, so Num Lock left on does not alter what is sent.
    EXPECT_EQ(wireModifiersFromSdlKeymod(KMOD_NUM | KMOD_CAPS | KMOD_MODE), 0u);
    // Each combined mask sets both the left and right bits, yet each flag must appear once. Exact
    // equality also rules out stray bits.
    EXPECT_EQ(wireModifiersFromSdlKeymod(KMOD_SHIFT | KMOD_CTRL | KMOD_ALT | KMOD_GUI),
              kModifierShift | kModifierCommand | kModifierOption | kModifierControl);
}

}  // namespace
}  // namespace ov
