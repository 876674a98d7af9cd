#pragma once
// Synthetic input on an X display through the XTEST extension, so a Linux host can be
// controlled: wire key codes become the keycodes of their X keysyms, absolute positions span the
// default screen, the wheel is buttons 4 to 7, and text is typed by keysym.
// Thread: one thread at a time (the injecting thread); the display connection is its own.

#include <cstdint>
#include <memory>

#include "input/injector_output.hpp"

namespace ov {

class XTestOutput : public InjectorOutput {
  public:
    // Connects to the named display (nullptr: $DISPLAY). Throws std::runtime_error when the
    // display cannot be opened or lacks XTEST.
    explicit XTestOutput(const char* displayName = nullptr);
    // Gives the keycodes borrowed for typing back their empty mapping.
    ~XTestOutput() override;
    XTestOutput(const XTestOutput&) = delete;
    XTestOutput& operator=(const XTestOutput&) = delete;

    void mouseMoveAbsolute(int32_t x, int32_t y) override;
    void mouseButton(uint8_t button, bool down) override;
    // Whole notches only, as X wheels have no finer steps: the rest waits for the next call.
    void mouseWheel(int32_t amount, bool horizontal) override;
    // The X keysym of a wire code (keysymFromWireKey); X keysyms tell left and right apart.
    std::optional<uint32_t> keyFor(uint16_t wireCode) const override;
    // A right-hand modifier that the keymap lacks plays as the left one; a keysym without a
    // keycode sends nothing.
    void key(uint32_t keysym, bool up) override;
    // Each character by its keysym; one the keymap lacks goes through a spare keycode mapped to
    // it for the purpose (kept mapped until it is needed for another, so that clients reading
    // the keymap late still see the right character).
    void unicodeText(std::u16string_view units) override;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The X keysym that replays a wire key code; 0 for a code without one.
uint32_t keysymFromWireKey(uint16_t code);

// The X keysym that types a Unicode code point; 0 for characters that cannot be typed (other
// control characters, surrogates, values beyond U+10FFFF).
uint32_t keysymFromCodePoint(char32_t codePoint);

}  // namespace ov
