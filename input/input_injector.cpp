#include "input/input_injector.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

#include "input/input_event.hpp"
#include "transfer/utf16_text.hpp"

namespace ov {
namespace {

constexpr uint32_t kButtonBits = 32;
// Held-button bits from the second extra button up: every button from 4 is pressed as it.
constexpr uint32_t kSecondExtraBits = ~((1u << kButtonExtra2) - 1);

// Position fraction to absolute units; a NaN from a peer counts as the top or left edge.
int32_t absoluteUnits(float fraction) {
    if (!(fraction > 0.0f)) {
        return 0;
    }
    return static_cast<int32_t>(std::lroundf(std::min(fraction, 1.0f) * kAbsoluteMax));
}

struct WheelStep {
    int32_t units = 0;
    double remainder = 0;
};

// Whole wheel units of an exact amount (truncated toward zero) and the fraction carried to
// the next event. Amounts beyond 32 bits send the largest step instead of overflowing; an
// infinite or NaN amount from a peer sends nothing and keeps the carried fraction.
WheelStep wheelStep(double exact, double carried) {
    if (!std::isfinite(exact)) {
        return {0, carried};
    }
    const double whole = std::trunc(exact);
    constexpr double kMax = std::numeric_limits<int32_t>::max();
    return {static_cast<int32_t>(std::clamp(whole, -kMax, kMax)), exact - whole};
}

}  // namespace

InputInjector::InputInjector(std::unique_ptr<InjectorOutput> output) : output_(std::move(output)) {
    assert(output_);
}

void InputInjector::inject(const InputEvent& event) {
    switch (static_cast<InputKind>(event.kind)) {
        case InputKind::Move:
            move(event.x, event.y);
            return;
        case InputKind::Button:
            move(event.x, event.y);
            button(event.button, event.down);
            return;
        case InputKind::Wheel:
            wheel(event.x, event.y);
            return;
        case InputKind::Key:
            key(event.key, event.down);
            return;
        case InputKind::Text:
            text(event.text);
            return;
    }
}

void InputInjector::releaseAll() {
    for (uint32_t desktopKey : heldKeys_) {
        output_->key(desktopKey, true);
    }
    heldKeys_.clear();
    for (uint8_t b = kButtonLeft; b <= kButtonExtra1; ++b) {
        if (heldButtons_ & (1u << b)) {
            output_->mouseButton(b, false);
        }
    }
    // A held X2 must come up too, or the desktop keeps it pressed after the session.
    if (heldButtons_ & kSecondExtraBits) {
        output_->mouseButton(kButtonExtra2, false);
    }
    heldButtons_ = 0;
}

void InputInjector::move(float x, float y) {
    output_->mouseMoveAbsolute(absoluteUnits(x), absoluteUnits(y));
}

void InputInjector::button(uint8_t button, bool down) {
    const uint32_t bit = 1u << (button % kButtonBits);
    if (down) {
        heldButtons_ |= bit;
    } else {
        heldButtons_ &= ~bit;
    }
    output_->mouseButton(std::min(button, kButtonExtra2), down);
}

void InputInjector::wheel(float horizontal, float vertical) {
    // One notch of kWheelNotch on the wire is kWheelDelta units; the wire's horizontal sign is
    // the opposite of the desktop's.
    const double scale = static_cast<double>(kWheelDelta) / kWheelNotch;
    const WheelStep v = wheelStep(vertical * scale + verticalRemainder_, verticalRemainder_);
    const WheelStep h = wheelStep(-horizontal * scale + horizontalRemainder_, horizontalRemainder_);
    verticalRemainder_ = v.remainder;
    horizontalRemainder_ = h.remainder;
    if (v.units != 0) {
        output_->mouseWheel(v.units, false);
    }
    if (h.units != 0) {
        output_->mouseWheel(h.units, true);
    }
}

void InputInjector::key(uint16_t code, bool down) {
    const auto desktopKey = output_->keyFor(code);
    if (!desktopKey) {
        return;
    }
    if (down) {
        if (std::find(heldKeys_.begin(), heldKeys_.end(), *desktopKey) == heldKeys_.end()) {
            heldKeys_.push_back(*desktopKey);
        }
    } else {
        std::erase(heldKeys_, *desktopKey);
    }
    output_->key(*desktopKey, !down);
}

void InputInjector::text(const std::string& utf8) {
    if (utf8.empty()) {
        return;
    }
    output_->unicodeText(utf16FromUtf8(utf8));
}

}  // namespace ov
