#pragma once
// Replays a partner's input events on the local desktop, remembering what it holds pressed so
// that releaseAll can leave nothing stuck when the session ends.
// Thread: one thread at a time (the host session's event-loop thread); no locks inside.

#include <cstdint>
#include <memory>
#include <vector>

#include "input/injector_output.hpp"
#include "wire/packet.hpp"

namespace ov {

class InputInjector {
  public:
    explicit InputInjector(std::unique_ptr<InjectorOutput> output);

    // Replays one event. Events of an unknown kind, keys the desktop has no key for and empty
    // texts do nothing; positions are clamped to the picture.
    void inject(const InputEvent& event);

    // Releases every held key in the order of pressing, then the held left, right, middle and
    // extra buttons (X2 once for every button from 4). The wheel remainders are kept.
    void releaseAll();

    // Desktop keys (InjectorOutput::keyFor) pressed through injection and not yet released, each
    // once, in the order of pressing.
    const std::vector<uint32_t>& heldKeys() const { return heldKeys_; }
    // Bit n is set while button n (mod 32) is held through injection.
    uint32_t heldButtons() const { return heldButtons_; }
    // Fractions of a wheel unit not yet sent on each axis.
    double verticalRemainder() const { return verticalRemainder_; }
    double horizontalRemainder() const { return horizontalRemainder_; }

  private:
    void move(float x, float y);
    void button(uint8_t button, bool down);
    void wheel(float horizontal, float vertical);
    void key(uint16_t code, bool down);
    void text(const std::string& utf8);

    std::unique_ptr<InjectorOutput> output_;
    std::vector<uint32_t> heldKeys_;
    uint32_t heldButtons_ = 0;
    double verticalRemainder_ = 0;
    double horizontalRemainder_ = 0;
};

}  // namespace ov
