#pragma once
// Synthetic input on the Windows desktop with SendInput: one INPUT per call, except a text,
// which goes as one call so nothing can come between its characters.
// Thread: the thread that injects (the host session's event-loop thread).

#include <windows.h>

#include <functional>
#include <span>

#include "input/injector_output.hpp"

namespace ovwin {

// Receives each batch of inputs; sendToDesktop hands it to SendInput (whose result, the
// number of inputs inserted, is of no use to a caller that cannot retry).
using InputSender = std::function<void(std::span<INPUT> inputs)>;
void sendToDesktop(std::span<INPUT> inputs);

class SendInputOutput : public ov::InjectorOutput {
  public:
    explicit SendInputOutput(InputSender send = sendToDesktop);

    // Absolute moves in MOUSEEVENTF_ABSOLUTE units, which span the primary monitor.
    void mouseMoveAbsolute(int32_t x, int32_t y) override;
    void mouseButton(uint8_t button, bool down) override;
    void mouseWheel(int32_t amount, bool horizontal) override;
    // The virtual key of a wire code (input/key_codes.hpp).
    std::optional<uint32_t> keyFor(uint16_t wireCode) const override;
    // Scan code from MapVirtualKeyW (MAPVK_VK_TO_VSC), as a physical key would carry, and
    // KEYEVENTF_EXTENDEDKEY for the keys whose physical messages are extended.
    void key(uint32_t virtualKey, bool up) override;
    // Every unit pressed and released as KEYEVENTF_UNICODE, all in one SendInput call.
    void unicodeText(std::u16string_view units) override;

  private:
    void sendOne(INPUT input);

    InputSender send_;
};

}  // namespace ovwin
