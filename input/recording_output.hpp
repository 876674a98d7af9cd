#pragma once
// Test helper: an injector output that writes down every synthetic input as one line, its keys
// as the Windows virtual keys that SendInput would replay.

#include <cstdio>
#include <string>
#include <vector>

#include "input/injector_output.hpp"
#include "input/key_codes.hpp"

namespace ov::testing {

class RecordingOutput : public InjectorOutput {
  public:
    explicit RecordingOutput(std::vector<std::string>& log) : log_(log) {}

    void mouseMoveAbsolute(int32_t x, int32_t y) override {
        add("move " + std::to_string(x) + " " + std::to_string(y));
    }
    void mouseButton(uint8_t button, bool down) override {
        add("button " + std::to_string(button) + (down ? " down" : " up"));
    }
    void mouseWheel(int32_t amount, bool horizontal) override {
        add((horizontal ? "hwheel " : "wheel ") + std::to_string(amount));
    }
    // Keys as a Windows desktop gets them: the virtual key and its extended flag.
    std::optional<uint32_t> keyFor(uint16_t wireCode) const override {
        return virtualKeyFromWireKey(wireCode);
    }
    void key(uint32_t virtualKey, bool up) override {
        char line[32];
        std::snprintf(line, sizeof line, "key 0x%02X%s%s", static_cast<unsigned>(virtualKey),
                      isExtendedKey(virtualKey) ? " ext" : "", up ? " up" : " down");
        add(line);
    }
    void unicodeText(std::u16string_view units) override {
        std::string line = "text";
        for (char16_t unit : units) {
            char hex[8];
            std::snprintf(hex, sizeof hex, " %04X", static_cast<unsigned>(unit));
            line += hex;
        }
        add(line);
    }

  private:
    void add(std::string line) { log_.push_back(std::move(line)); }
    std::vector<std::string>& log_;
};

}  // namespace ov::testing
