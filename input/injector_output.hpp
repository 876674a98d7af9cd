#pragma once
// The platform end of input injection: synthetic mouse and keyboard input on the local
// desktop (input/win/sendinput_output, input/linux/xtest_output). InputInjector decides
// what to send; an output only performs it, one call per synthetic input. Called on one thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace ov {

// Full scale of an absolute pointer position on each axis (MOUSEEVENTF_ABSOLUTE).
inline constexpr int32_t kAbsoluteMax = 65535;
// Wheel units per notch (WHEEL_DELTA).
inline constexpr int32_t kWheelDelta = 120;

class InjectorOutput {
  public:
    virtual ~InjectorOutput() = default;

    // Moves the pointer to (x, y) in 0..kAbsoluteMax over the primary screen.
    virtual void mouseMoveAbsolute(int32_t x, int32_t y) = 0;
    // Presses or releases a button (kButtonLeft .. kButtonExtra2 of input/input_event.hpp)
    // where the pointer is.
    virtual void mouseButton(uint8_t button, bool down) = 0;
    // Turns the wheel by amount units of kWheelDelta per notch: vertical positive away from
    // the user, horizontal positive to the right.
    virtual void mouseWheel(int32_t amount, bool horizontal) = 0;
    // The key of this desktop that replays a wire key code (input/key_codes.hpp): a Windows
    // virtual key for SendInput, an X keysym for XTest. No value when the desktop has none.
    // Codes that name the same desktop key are one key, held and released once.
    virtual std::optional<uint32_t> keyFor(uint16_t wireCode) const = 0;
    // Presses or releases a key that keyFor named.
    virtual void key(uint32_t desktopKey, bool up) = 0;
    // Types the UTF-16 code units, each pressed and released, as one batch.
    virtual void unicodeText(std::u16string_view units) = 0;
};

// The output of the platform being built: SendInput on Windows, XTest on the X display named
// by DISPLAY on Linux. Throws std::runtime_error when the desktop cannot be reached.
std::unique_ptr<InjectorOutput> makeSystemInjectorOutput();

}  // namespace ov
