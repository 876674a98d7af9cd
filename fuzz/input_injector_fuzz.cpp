// A partner's input events, arbitrary field by field, replayed by one injector onto an output
// that checks every call: positions within the absolute range, known buttons, known virtual
// keys, well-formed UTF-16 text; the wheel remainders stay below one unit, and releaseAll
// leaves nothing held.
//
// Input: events of a kind byte, x and y as float bit patterns, a button byte, a down byte, a
// 16-bit key code, a length byte and that much text; a kind byte with bit 7 set releases all.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz_check.hpp"
#include "input/injector_output.hpp"
#include "input/input_event.hpp"
#include "input/input_injector.hpp"
#include "input/key_codes.hpp"
#include "wire/byte_codec.hpp"
#include "wire/decode_error.hpp"

namespace {

using ov::fuzz::require;

class CheckingOutput : public ov::InjectorOutput {
  public:
    void mouseMoveAbsolute(int32_t x, int32_t y) override {
        require(x >= 0 && x <= ov::kAbsoluteMax && y >= 0 && y <= ov::kAbsoluteMax,
                "a position outside the screen");
    }
    void mouseButton(uint8_t button, bool) override {
        require(button <= ov::kButtonExtra2, "an unknown button");
    }
    void mouseWheel(int32_t amount, bool) override { require(amount != 0, "an empty wheel turn"); }
    std::optional<uint32_t> keyFor(uint16_t wireCode) const override {
        return ov::virtualKeyFromWireKey(wireCode);
    }
    void key(uint32_t virtualKey, bool) override {
        require(virtualKey != 0 && virtualKey <= 0xFF, "a virtual key out of range");
    }
    void unicodeText(std::u16string_view units) override {
        require(!units.empty(), "an empty text");
        for (size_t i = 0; i < units.size(); ++i) {
            const char16_t u = units[i];
            if (u >= 0xD800 && u <= 0xDBFF) {
                require(i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF,
                        "a high surrogate without its low half");
                ++i;
            } else {
                require(u < 0xDC00 || u > 0xDFFF, "a lone low surrogate");
            }
        }
    }
};

float floatFromBits(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ov::InputInjector injector(std::make_unique<CheckingOutput>());
    ov::ByteReader in(data, size);
    try {
        while (in.remaining()) {
            const uint8_t kind = in.readU8();
            if (kind & 0x80) {
                injector.releaseAll();
                require(injector.heldKeys().empty() && injector.heldButtons() == 0,
                        "something is still held after releaseAll");
                continue;
            }
            ov::InputEvent e;
            e.kind = kind;
            e.x = floatFromBits(in.readU32());
            e.y = floatFromBits(in.readU32());
            e.button = in.readU8();
            e.down = in.readU8() & 1;
            e.key = in.readU16();
            const size_t n = in.readU8();
            const auto text = in.view(std::min(n, in.remaining()));
            e.text.assign(text.begin(), text.end());
            injector.inject(e);
            require(std::fabs(injector.verticalRemainder()) < 1.0 &&
                        std::fabs(injector.horizontalRemainder()) < 1.0,
                    "a wheel remainder of a whole unit or more");
        }
    } catch (const ov::DecodeError&) {
        // the input ran out mid-event
    }
    injector.releaseAll();
    return 0;
}
