/*
 * Decodes UTF-8 in one pass. Each lead byte is classified for its sequence length and the range
 * allowed for its second byte, continuation bytes are gathered while they fit, and the result is
 * appended as one or two UTF-16 units.
 */
#include "transfer/utf16_text.hpp"

#include <cstdint>

namespace ov {
namespace {

struct LeadByte {
    size_t length = 0;    // 0: not a lead byte of any well-formed sequence
    uint8_t low = 0x80;   // allowed range of the second byte; it excludes overlong forms,
    uint8_t high = 0xBF;  // surrogates and code points above U+10FFFF
};

// C0, C1, F5 to FF and stray continuation bytes fall through to length 0.
LeadByte classify(uint8_t b) {
    if (b >= 0xC2 && b <= 0xDF) {
        return {2};
    }
    if (b == 0xE0) {
        return {3, 0xA0, 0xBF};
    }
    if (b == 0xED) {
        return {3, 0x80, 0x9F};
    }
    if (b >= 0xE1 && b <= 0xEF) {
        return {3};
    }
    if (b == 0xF0) {
        return {4, 0x90, 0xBF};
    }
    if (b >= 0xF1 && b <= 0xF3) {
        return {4};
    }
    if (b == 0xF4) {
        return {4, 0x80, 0x8F};
    }
    return {};
}

void appendCodePoint(std::u16string& out, uint32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
        return;
    }
    // U+1F600 leaves 0xF600, whose upper bits give D83D and lower ten bits DE00.
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
}

}  // namespace

std::u16string utf16FromUtf8(std::string_view text) {
    std::u16string out;
    // Output never has more units than the input has bytes, so this suffices.
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<uint8_t>(text[i]);
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        }
        const LeadByte kind = classify(lead);
        if (kind.length == 0) {
            out.push_back(kReplacementCharacter);
            ++i;
            continue;
        }
        // Keeps the lead's payload bits: length 3 masks with 0x0F, turning E2 into 2.
        uint32_t cp = lead & (0x7F >> kind.length);
        size_t taken = 1;
        while (taken < kind.length && i + taken < text.size()) {
            const auto next = static_cast<uint8_t>(text[i + taken]);
            const uint8_t low = taken == 1 ? kind.low : 0x80;
            const uint8_t high = taken == 1 ? kind.high : 0xBF;
            if (next < low || next > high) {
                break;
            }
            cp = (cp << 6) | (next & 0x3F);
            ++taken;
        }
        if (taken == kind.length) {
            appendCodePoint(out, cp);
        } else {
            out.push_back(kReplacementCharacter);
        }
        // A byte that broke the sequence is not consumed; it is examined next as a lead.
        i += taken;
    }
    return out;
}

}  // namespace ov
