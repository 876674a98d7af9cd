#pragma once
// The meaning of ov::InputEvent (wire/packet.hpp): positions are fractions of the shared
// picture, wheel amounts are 40.0 per notch, key codes are wire codes (input/key_codes.hpp)
// and modifiers are the flags below. Fields a kind does not use stay zero or empty, which the
// builders here guarantee.

#include <cstdint>
#include <string>

#include "wire/packet.hpp"

namespace ov {

// Wire modifier flags (the macOS event modifier bits). A Windows viewer sets Command for Ctrl
// and Control for the Windows logo keys.
inline constexpr uint64_t kModifierShift = 0x20000;
inline constexpr uint64_t kModifierControl = 0x40000;
inline constexpr uint64_t kModifierOption = 0x80000;
inline constexpr uint64_t kModifierCommand = 0x100000;

// One notch of a standard wheel. Vertical amounts are positive away from the user (scrolling
// up), horizontal amounts positive for a scroll to the left.
inline constexpr float kWheelNotch = 40.0f;

// Button numbers of kind-2 events; 4 and above all mean the second extra button.
inline constexpr uint8_t kButtonLeft = 0;
inline constexpr uint8_t kButtonRight = 1;
inline constexpr uint8_t kButtonMiddle = 2;
inline constexpr uint8_t kButtonExtra1 = 3;
inline constexpr uint8_t kButtonExtra2 = 4;

inline InputEvent moveEvent(float x, float y) {
    InputEvent e;
    e.kind = static_cast<uint8_t>(InputKind::Move);
    e.x = x;
    e.y = y;
    return e;
}

inline InputEvent buttonEvent(float x, float y, uint8_t button, bool down) {
    InputEvent e = moveEvent(x, y);
    e.kind = static_cast<uint8_t>(InputKind::Button);
    e.button = button;
    e.down = down;
    return e;
}

inline InputEvent wheelEvent(float horizontal, float vertical) {
    InputEvent e = moveEvent(horizontal, vertical);
    e.kind = static_cast<uint8_t>(InputKind::Wheel);
    return e;
}

inline InputEvent keyEvent(uint16_t code, bool down, uint64_t modifiers) {
    InputEvent e;
    e.kind = static_cast<uint8_t>(InputKind::Key);
    e.key = code;
    e.down = down;
    e.modifiers = modifiers;
    return e;
}

inline InputEvent textEvent(std::string text) {
    InputEvent e;
    e.kind = static_cast<uint8_t>(InputKind::Text);
    e.text = std::move(text);
    return e;
}

}  // namespace ov
