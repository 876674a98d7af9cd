/*
 * Table-driven checks of the UTF-8 decoder: one table for valid text, including range edges and an
 * embedded NUL, and one for how many replacements malformed input yields.
 */
#include "transfer/utf16_text.hpp"

#include <gtest/gtest.h>

namespace ov {
namespace {

TEST(Utf16FromUtf8, WellFormedText) {
    struct Case {
        std::string_view utf8;
        std::u16string_view utf16;
    };
    const Case cases[] = {
        {"", u""},
        {"az~\x7F", u"az~\x7F"},
        {"\xC3\xA9", u"\u00E9"},
        {"\xE2\x82\xAC", u"\u20AC"},
        {"\xEF\xBF\xBD", u"\uFFFD"},
        {"\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
        {"\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
        {std::string_view("a\0b", 3), std::u16string_view(u"a\0b", 3)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf16FromUtf8(c.utf8), c.utf16) << c.utf8;
    }
}

TEST(Utf16FromUtf8, EachMaximalIllFormedSubpartIsOneReplacement) {
    struct Case {
        std::string_view utf8;
        std::u16string_view utf16;
    };
    // E0 80 AF gives three replacements: 80 is outside the A0 to BF that E0 requires, so each byte
    // fails alone. The split literal stops \x82 from absorbing the letter A as another hex digit.
    const Case cases[] = {
        // The Unicode Standard, chapter 3, Table 3-8 (U+FFFD for ill-formed subsequences).
        {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
         u"a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"},
        {"\x80", u"\uFFFD"},
        {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong '/'
        {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},            // overlong
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"\xF8\x88\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"\xE2\x82", u"\uFFFD"},  // truncated at the end
        {"\xE2\x82"
         "A",
         u"\uFFFDA"},
        {"\xF0\x9F\x98", u"\uFFFD"},
        {"\xC3", u"\uFFFD"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf16FromUtf8(c.utf8), c.utf16);
    }
}

}  // namespace
}  // namespace ov
