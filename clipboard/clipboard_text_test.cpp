#include "clipboard/clipboard_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ov {
namespace {

TEST(IsValidUtf8, AcceptsWellFormedAndRejectsEachKindOfIllFormedSequence) {
    struct Case {
        const char* name;
        std::string bytes;
        bool valid;
    };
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

TEST(Utf8FromUtf16, PairsBecomeOneCodePointAndLoneSurrogatesFailTheCheck) {
    EXPECT_EQ(utf8FromUtf16(u"caf\u00e9 \u20ac"), "caf\xC3\xA9 \xE2\x82\xAC");
    const std::string emoji = utf8FromUtf16(u"\U0001F600");
    EXPECT_EQ(emoji, "\xF0\x9F\x98\x80");
    EXPECT_TRUE(isValidUtf8(emoji));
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
    for (const Case& c : cases) {
        EXPECT_EQ(toCrLfLineEnds(c.lf), c.crlf);
        EXPECT_EQ(toLfLineEnds(c.crlf), c.lf);
    }
    // Already "\r\n" is not doubled; a lone "\r" is not a line end of either form.
    EXPECT_EQ(toCrLfLineEnds("a\r\nb\nc\r"), "a\r\nb\r\nc\r");
    EXPECT_EQ(toLfLineEnds("a\rb\r\r\nc"), "a\rb\r\nc");
}

}  // namespace
}  // namespace ov
