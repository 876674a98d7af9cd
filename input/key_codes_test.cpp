#include "input/key_codes.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "input/virtual_keys.hpp"

namespace ov {
namespace {

struct KeyCase {
    uint32_t virtualKey;
    uint16_t wireCode;
};

// Windows virtual keys and the macOS kVK constants of the Carbon HIToolbox header (Events.h)
// for the key in the same place on a US keyboard.
const KeyCase kKeyTable[] = {
    {'A', 0x00},           {'S', 0x01},          {'D', 0x02},          {'F', 0x03},
    {'H', 0x04},           {'G', 0x05},          {'Z', 0x06},          {'X', 0x07},
    {'C', 0x08},           {'V', 0x09},          {'B', 0x0B},          {'Q', 0x0C},
    {'W', 0x0D},           {'E', 0x0E},          {'R', 0x0F},          {'Y', 0x10},
    {'T', 0x11},           {'1', 0x12},          {'2', 0x13},          {'3', 0x14},
    {'4', 0x15},           {'6', 0x16},          {'5', 0x17},          {'9', 0x19},
    {'7', 0x1A},           {'8', 0x1C},          {'0', 0x1D},          {'O', 0x1F},
    {'U', 0x20},           {'I', 0x22},          {'P', 0x23},          {'L', 0x25},
    {'J', 0x26},           {'K', 0x28},          {'N', 0x2D},          {'M', 0x2E},
    {0x60, 0x52},          {0x61, 0x53},         {0x62, 0x54},         {0x63, 0x55},
    {0x64, 0x56},          {0x65, 0x57},         {0x66, 0x58},         {0x67, 0x59},
    {0x68, 0x5B},          {0x69, 0x5C},  // keypad 0 to 9
    {0x70, 0x7A},          {0x71, 0x78},         {0x72, 0x63},         {0x73, 0x76},
    {0x74, 0x60},          {0x75, 0x61},         {0x76, 0x62},         {0x77, 0x64},
    {0x78, 0x65},          {0x79, 0x6D},         {0x7A, 0x67},         {0x7B, 0x6F},
    {0x7C, 0x69},          {0x7D, 0x6B},         {0x7E, 0x71},  // F1 to F15
    {vk::Return, 0x24},    {vk::Tab, 0x30},      {vk::Space, 0x31},    {vk::Back, 0x33},
    {vk::Escape, 0x35},    {vk::Delete, 0x75},   {vk::Home, 0x73},     {vk::End, 0x77},
    {vk::Prior, 0x74},     {vk::Next, 0x79},     {vk::Left, 0x7B},     {vk::Right, 0x7C},
    {vk::Down, 0x7D},      {vk::Up, 0x7E},       {vk::Insert, 0x72},   {vk::Capital, 0x39},
    {vk::Oem1, 0x29},      {vk::OemPlus, 0x18},  {vk::OemComma, 0x2B}, {vk::OemMinus, 0x1B},
    {vk::OemPeriod, 0x2F}, {vk::Oem2, 0x2C},     {vk::Oem3, 0x32},     {vk::Oem4, 0x21},
    {vk::Oem5, 0x2A},      {vk::Oem6, 0x1E},     {vk::Oem7, 0x27},     {vk::Multiply, 0x43},
    {vk::Add, 0x45},       {vk::Subtract, 0x4E}, {vk::Decimal, 0x41},  {vk::Divide, 0x4B},
    {vk::NumLock, 0x47},   {vk::LControl, 0x37}, {vk::RControl, 0x36}, {vk::LWin, 0x3B},
    {vk::RWin, 0x3E},      {vk::LMenu, 0x3A},    {vk::RMenu, 0x3D},    {vk::LShift, 0x38},
    {vk::RShift, 0x3C},
};

TEST(WireKeyFromVirtualKey, MapsEveryKeyOfTheTableWhateverTheExtendedFlag) {
    for (const KeyCase& c : kKeyTable) {
        for (bool extended : {false, true}) {
            if (c.virtualKey == vk::Return && extended) {
                continue;  // the keypad Enter, below
            }
            EXPECT_EQ(wireKeyFromVirtualKey(c.virtualKey, extended), c.wireCode)
                << std::hex << c.virtualKey << " ext " << extended;
        }
    }
}

TEST(WireKeyFromVirtualKey, ExtendedFlagTellsKeypadEnterAndRightModifiers) {
    EXPECT_EQ(wireKeyFromVirtualKey(vk::Return, false), 36);
    EXPECT_EQ(wireKeyFromVirtualKey(vk::Return, true), 76);
    EXPECT_EQ(wireKeyFromVirtualKey(vk::Control, false), 55);
    EXPECT_EQ(wireKeyFromVirtualKey(vk::Control, true), 54);
    EXPECT_EQ(wireKeyFromVirtualKey(vk::Menu, false), 58);
    EXPECT_EQ(wireKeyFromVirtualKey(vk::Menu, true), 61);
    EXPECT_EQ(wireKeyFromVirtualKey(vk::Shift, false), 56);
    EXPECT_EQ(wireKeyFromVirtualKey(vk::Shift, true), 56);
}

TEST(WireKeyFromVirtualKey, KeysOutsideTheTablesHaveNoCode) {
    // 0, VK_PAUSE, VK_SNAPSHOT, VK_APPS, VK_F16, VK_F24, VK_SCROLL, VK_VOLUME_UP, VK_OEM_102.
    for (uint32_t key :
         {0x00u, 0x13u, 0x2Cu, 0x5Du, 0x7Fu, 0x87u, 0x91u, 0xAFu, 0xE2u, 0xFFu, 0x141u}) {
        EXPECT_EQ(wireKeyFromVirtualKey(key, false), std::nullopt) << std::hex << key;
        EXPECT_EQ(wireKeyFromVirtualKey(key, true), std::nullopt) << std::hex << key;
    }
}

// What a Windows host replays for the code a Windows viewer sends: the key itself, except
// that the logo keys fold into Ctrl (both travel as macOS modifiers that a Windows host plays
// as Ctrl), generic modifiers resolve by the extended flag and the keypad Enter is Return.
uint32_t expectedReplay(uint32_t virtualKey, bool extended) {
    switch (virtualKey) {
        case vk::LWin:
            return vk::LControl;
        case vk::RWin:
            return vk::RControl;
        case vk::Control:
            return extended ? vk::RControl : vk::LControl;
        case vk::Menu:
            return extended ? vk::RMenu : vk::LMenu;
        case vk::Shift:
            return vk::LShift;
        default:
            return virtualKey;
    }
}

TEST(KeyCodeRoundTrip, EveryVirtualKeyWithACodeComesBack) {
    for (uint32_t key = 0; key <= 0xFF; ++key) {
        for (bool extended : {false, true}) {
            const auto code = wireKeyFromVirtualKey(key, extended);
            if (!code) {
                continue;
            }
            EXPECT_EQ(virtualKeyFromWireKey(*code), expectedReplay(key, extended))
                << std::hex << key << " ext " << extended << " code " << std::dec << *code;
        }
    }
}

TEST(KeyCodeRoundTrip, EveryCodeWithAKeyGoesOutAsItself) {
    // The codes a Windows viewer never sends, and the code it sends for their key instead.
    const std::map<uint16_t, uint16_t> folded = {{59, 55}, {62, 54}, {76, 36}, {81, 24}};
    for (uint32_t code = 0; code <= 0xFFFF; ++code) {
        const auto key = virtualKeyFromWireKey(static_cast<uint16_t>(code));
        if (!key) {
            continue;
        }
        const auto it = folded.find(static_cast<uint16_t>(code));
        const uint16_t expected = it == folded.end() ? static_cast<uint16_t>(code) : it->second;
        EXPECT_EQ(wireKeyFromVirtualKey(*key, false), expected) << code;
    }
}

TEST(VirtualKeyFromWireKey, MacOsOnlyKeysFoldOntoWindowsKeys) {
    EXPECT_EQ(virtualKeyFromWireKey(54), vk::RControl);  // kVK_RightCommand
    EXPECT_EQ(virtualKeyFromWireKey(62), vk::RControl);  // kVK_RightControl
    EXPECT_EQ(virtualKeyFromWireKey(55), vk::LControl);  // kVK_Command
    EXPECT_EQ(virtualKeyFromWireKey(59), vk::LControl);  // kVK_Control
    EXPECT_EQ(virtualKeyFromWireKey(76), vk::Return);    // kVK_ANSI_KeypadEnter
    EXPECT_EQ(virtualKeyFromWireKey(81), vk::OemPlus);   // kVK_ANSI_KeypadEquals
    EXPECT_EQ(virtualKeyFromWireKey(71), vk::NumLock);   // kVK_ANSI_KeypadClear
    EXPECT_EQ(virtualKeyFromWireKey(114), vk::Insert);   // kVK_Help
}

TEST(VirtualKeyFromWireKey, CodesWithoutAWindowsKeyHaveNone) {
    // kVK_ISO_Section, kVK_Function, F17, VolumeUp, VolumeDown, Mute, F18, F19, F20, F16,
    // the JIS keys, kVK_ANSI_KeypadEquals' neighbours that are unassigned, and out of range.
    for (uint16_t code : {10,  63,  64, 72, 73, 74, 79, 80,  90,  106, 93,  94,  95,
                          102, 104, 52, 66, 68, 70, 77, 108, 110, 112, 127, 128, 0xFFFF}) {
        EXPECT_EQ(virtualKeyFromWireKey(code), std::nullopt) << code;
    }
}

TEST(IsExtendedKey, ExactlyTheNavigationKeysRightModifiersLogoKeysDivideAndNumLock) {
    const std::set<uint32_t> extended = {
        vk::Prior,  vk::Next,    vk::End,      vk::Home,   vk::Left, vk::Up,
        vk::Right,  vk::Down,    vk::Insert,   vk::Delete, vk::LWin, vk::RWin,
        vk::Divide, vk::NumLock, vk::RControl, vk::RMenu,
    };
    for (uint32_t key = 0; key <= 0x1FF; ++key) {
        EXPECT_EQ(isExtendedKey(key), extended.count(key) == 1) << std::hex << key;
    }
}

}  // namespace
}  // namespace ov
