/*
 * Checks the two conversions against each other and against fixed strings, with ill-formed input
 * in both directions.
 */
#include "base/win/wide_text.hpp"

#include <gtest/gtest.h>

namespace ovwin {
namespace {

TEST(WideText, RoundTripsEveryPlane) {
    // The last sample's inner null would cut the text short if either conversion stopped at a
    // terminator.
    const std::string samples[] = {"", "Orvane Remote \xE2\x80\x94 10.0.0.5", "\xC3\xA9",
                                   "\xF0\x9F\x98\x80 emoji", std::string("a\0b", 3)};
    for (const std::string& s : samples)
        EXPECT_EQ(toUtf8(toWide(s)), s);
    EXPECT_EQ(toWide("\xE2\x80\x94"), L"\u2014");
    EXPECT_EQ(toWide("\xF0\x9F\x98\x80").size(), 2u);  // a surrogate pair
}

TEST(WideText, IllFormedInputShowsReplacementCharacters) {
    // The literal is split because "b" would otherwise be read as another hex digit of the escape.
    EXPECT_EQ(toWide("a\xFF"
                     "b"),
              L"a\uFFFDb");
    EXPECT_EQ(toUtf8(std::wstring(1, wchar_t(0xD800))), "\xEF\xBF\xBD");  // lone surrogate
}

}  // namespace
}  // namespace ovwin
