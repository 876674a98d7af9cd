#include "base/utf8_sequence.hpp"

#include <cstdint>

namespace ov {

size_t utf8SequenceLength(std::string_view text, size_t at) {
    const auto lead = static_cast<uint8_t>(text[at]);
    if (lead < 0x80)
        return 1;
    size_t length = 0;
    // The second byte's range excludes the overlong forms (E0, F0), the surrogates (ED)
    // and code points above U+10FFFF (F4).
    uint8_t low = 0x80;
    uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;  // a continuation byte, C0, C1 or F5 and above
    }
    if (text.size() - at < length)
        return 0;
    const auto second = static_cast<uint8_t>(text[at + 1]);
    if (second < low || second > high)
        return 0;
    for (size_t k = 2; k < length; ++k) {
        const auto next = static_cast<uint8_t>(text[at + k]);
        if (next < 0x80 || next > 0xBF)
            return 0;
    }
    return length;
}

}  // namespace ov
