/*
 * Tests the UTF-8 check, the UTF-16 conversion and the line-end conversions. The UTF-8 check is
 * held against a table of named cases and then against referenceValid, a separate decoder, over an
 * exhaustive range and random strings. Broken UTF-16 is tested through both functions together,
 * since the conversion lets it through and the check must refuse it.
 */
#include "clipboard/clipboard_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

namespace ov {
namespace {

TEST(IsValidUtf8, AcceptsWellFormedAndRejectsEachKindOfIllFormedSequence) {
    struct Case {
        const char* name;
        std::string bytes;
        bool valid;
    };
    // Several cases sit right beside a boundary: ED 9F BF is the last code point before the
    // surrogates and ED A0 80 the first surrogate; F4 8F BF BF is U+10FFFF and F4 90 80 80 one
    // more.
    const Case cases[] = {
        {"empty", "", true},
        {"ASCII with controls", "line 1\r\nline\t2\0x", true},
        {"two-byte", "\xC3\xA9t\xC3\xA9", true},
        {"three-byte", "\xE2\x82\xAC", true},
        {"four-byte", "\xF0\x9F\x98\x80", true},
        {"highest code point U+10FFFF", "\xF4\x8F\xBF\xBF", true},
        {"just below the surrogates U+D7FF", "\xED\x9F\xBF", true},
        {"lone continuation byte", "a\x80z", false},
        {"overlong two-byte (C0)", "\xC0\xAF", false},
        {"overlong two-byte (C1)", "\xC1\xBF", false},
        {"overlong three-byte", "\xE0\x80\xAF", false},
        {"overlong four-byte", "\xF0\x8F\xBF\xBF", false},
        {"surrogate U+D800", "\xED\xA0\x80", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"F5 lead byte", "\xF5\x80\x80\x80", false},
        {"FF byte", "\xFF", false},
        {"truncated at the end", "ok\xE2\x82", false},
        {"continuation replaced by ASCII", "\xE2\x82x", false},
        {"Latin-1 text", "caf\xE9", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isValidUtf8(c.bytes), c.valid) << c.name;
}

// A second reading of the rules, by decoding: the shortest form of a scalar value.
bool referenceValid(const std::string& bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        const auto b0 = uint8_t(bytes[i]);
        // The lead byte's high bits give the length: 110 is 6 for two bytes, 1110 is 14 for three,
        // 11110 is 30 for four. Continuation bytes and F8 upwards match none and give 0.
        const size_t length = b0 < 0x80         ? 1
                              : (b0 >> 5) == 6  ? 2
                              : (b0 >> 4) == 14 ? 3
                              : (b0 >> 3) == 30 ? 4
                                                : 0;
        if (length == 0 || i + length > bytes.size())
            return false;
        // Keeps the lead byte's payload: the mask is 0x1F for two bytes, 0x0F for three, 0x07 for
        // four.
        uint32_t c = length == 1 ? b0 : b0 & (0x7F >> length);
        for (size_t k = 1; k < length; ++k) {
            const auto b = uint8_t(bytes[i + k]);
            if ((b & 0xC0) != 0x80)
                return false;
            c = (c << 6) | (b & 0x3F);
        }
        // Overlong forms show up here: C0 AF decodes to 0x2F, whose shortest form is one byte, not
        // two.
        const uint32_t shortest = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        if (shortest != length || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

TEST(IsValidUtf8, AgreesWithADecoderOnEverySequenceUpToThreeBytesAndRandomLongerOnes) {
    std::string s;
    // Every three-byte value, first byte highest; the tails of those with leading zero bytes
    // supply the one- and two-byte sequences.
    for (uint32_t v = 0; v < (1u << 24); ++v) {
        s.assign({char(v >> 16), char(v >> 8), char(v)});
        for (size_t start = 0; start < 3; ++start) {
            const std::string tail = s.substr(start);
            // For start 1 the top byte must be zero, for start 2 the top two; otherwise the same
            // tail would be tested again for each value of the bytes cut off.
            if (start > 0 && (v >> (8 * (3 - start))) != 0)
                continue;  // each shorter sequence once
            ASSERT_EQ(isValidUtf8(tail), referenceValid(tail)) << std::hex << v;
        }
    }
    // A fixed seed, so a failure at step n can be repeated.
    std::mt19937 random(20261226);
    // Bytes drawn mostly from the lead and continuation ranges, where the rules bite.
    const uint8_t alphabet[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0,
                                0xC2, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
    for (int n = 0; n < 200000; ++n) {
        s.clear();
        // One to eight bytes, enough for a four-byte sequence with others before or after it.
        const size_t length = 1 + random() % 8;
        for (size_t k = 0; k < length; ++k)
            s += char(alphabet[random() % sizeof alphabet]);
        ASSERT_EQ(isValidUtf8(s), referenceValid(s)) << n;
    }
}

TEST(Utf8FromUtf16, PairsBecomeOneCodePointAndLoneSurrogatesFailTheCheck) {
    EXPECT_EQ(utf8FromUtf16(u"caf\u00e9 \u20ac"), "caf\xC3\xA9 \xE2\x82\xAC");
    const std::string emoji = utf8FromUtf16(u"\U0001F600");
    EXPECT_EQ(emoji, "\xF0\x9F\x98\x80");
    EXPECT_TRUE(isValidUtf8(emoji));
    // A high surrogate at the end, a low one at the start, and a pair split by a letter.
    for (const std::u16string& broken :
         {std::u16string(u"a") + char16_t(0xD83D), std::u16string(1, char16_t(0xDE00)) + u"b",
          std::u16string{char16_t(0xD83D), u'x', char16_t(0xDE00)}}) {
        EXPECT_FALSE(isValidUtf8(utf8FromUtf16(broken)));
    }
}

TEST(LineEnds, WindowsFormRoundTripsAndLoneCarriageReturnsStay) {
    struct Case {
        std::string lf;
        std::string crlf;
    };
    const Case cases[] = {
        {"", ""},
        {"one line", "one line"},
        {"a\nb\n", "a\r\nb\r\n"},
        {"\n\n", "\r\n\r\n"},
        {"caf\xC3\xA9\nend", "caf\xC3\xA9\r\nend"},
    };
    // Each pair is checked both ways, so neither conversion may lose or add a byte.
    for (const Case& c : cases) {
        EXPECT_EQ(toCrLfLineEnds(c.lf), c.crlf);
        EXPECT_EQ(toLfLineEnds(c.crlf), c.lf);
    }
    // Already "\r\n" is not doubled; a lone "\r" is not a line end of either form.
    EXPECT_EQ(toCrLfLineEnds("a\r\nb\nc\r"), "a\r\nb\r\nc\r");
    // The first "\r" stands before a letter and the second before another "\r", so both stay; only
    // the third, right before "\n", is dropped.
    EXPECT_EQ(toLfLineEnds("a\rb\r\r\nc"), "a\rb\r\nc");
}

}  // namespace
}  // namespace ov
