// Checked against SDL2's own headers, so the numbers of the portable table cannot drift.
#include "input/linux/sdl_keys.hpp"

#include <SDL2/SDL_keycode.h>
#include <SDL2/SDL_scancode.h>
#include <gtest/gtest.h>

#include "input/input_event.hpp"

namespace ov {
namespace {

struct ScancodeCase {
    SDL_Scancode scancode;
    uint16_t wireCode;  // kVK constant of the key at the same place
};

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
    EXPECT_EQ(wireKeyFromSdlScancode(SDL_NUM_SCANCODES), std::nullopt);
}

TEST(WireModifiersFromSdlKeymod, SidesMergeAndCtrlIsCommand) {
    EXPECT_EQ(wireModifiersFromSdlKeymod(KMOD_NONE), 0u);
    EXPECT_EQ(wireModifiersFromSdlKeymod(KMOD_LSHIFT), kModifierShift);
    EXPECT_EQ(wireModifiersFromSdlKeymod(KMOD_RSHIFT), kModifierShift);
    EXPECT_EQ(wireModifiersFromSdlKeymod(KMOD_RCTRL), kModifierCommand);
    EXPECT_EQ(wireModifiersFromSdlKeymod(KMOD_LALT), kModifierOption);
    EXPECT_EQ(wireModifiersFromSdlKeymod(KMOD_RGUI), kModifierControl);
    EXPECT_EQ(wireModifiersFromSdlKeymod(KMOD_NUM | KMOD_CAPS | KMOD_MODE), 0u);
    EXPECT_EQ(wireModifiersFromSdlKeymod(KMOD_SHIFT | KMOD_CTRL | KMOD_ALT | KMOD_GUI),
              kModifierShift | kModifierCommand | kModifierOption | kModifierControl);
}

}  // namespace
}  // namespace ov
