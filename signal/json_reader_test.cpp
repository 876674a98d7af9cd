#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "signal/json.hpp"

namespace ov {
namespace {

std::string nested(int depth, const std::string& inner = "") {
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST(JsonReader, FailingTextsGiveNull) {
    const char* cases[] = {
        "",             // empty
        " \t\r\n",      // whitespace only
        "[1,]",         // trailing comma in an array
        "{,}",          // an object holding only a comma
        R"({"a":1,})",  // trailing comma after the last member
        R"({"a" 1})",   // member without its colon
        "[truex]",      // after true, x is neither "," nor "]"
        "[1 2]",
        "{\"a\":1",  // end of text inside an object
        "[",
        "\"abc",    // unterminated string
        "\"abc\\",  // backslash as the last byte
        "\"\\u12",  // fewer than four characters after \u
        "{a:1}",    // keys are quoted
        "{\"a\":}",
        "-",
        "x",
        "tru",
        "[,1]",
        ":",
    };
    for (const char* text : cases) {
        EXPECT_TRUE(parseJson(text).isNull()) << text;
    }
}

TEST(JsonReader, Scalars) {
    EXPECT_EQ(parseJson("true"), Json(true));
    EXPECT_EQ(parseJson(" false "), Json(false));
    EXPECT_TRUE(parseJson("null").isNull());
    EXPECT_EQ(parseJson("\"hi\""), Json("hi"));
    EXPECT_EQ(parseJson("-12.5e1"), Json(-125.0));
    EXPECT_EQ(parseJson("0"), Json(0.0));
}

TEST(JsonReader, TrailingTextIsIgnored) {
    EXPECT_EQ(parseJson(R"({"a":1} and more words)"), Json::object({{"a", Json(1.0)}}));
    EXPECT_EQ(parseJson("truex"), Json(true));
    EXPECT_EQ(parseJson("[1]]"), Json::array({Json(1.0)}));
}

TEST(JsonReader, LastDuplicateKeyWins) {
    Json v = parseJson(R"({"a":1,"a":2})");
    EXPECT_EQ(v.members.size(), 1u);
    EXPECT_EQ(v.get("a").number, 2.0);
}

TEST(JsonReader, WhitespaceIsSpaceTabLineFeedAndCarriageReturn) {
    EXPECT_EQ(parseJson(" {\t\"a\"\r:\n[ 1 , 2 ] } "),
              Json::object({{"a", Json::array({Json(1.0), Json(2.0)})}}));
    EXPECT_EQ(parseJson("{ }"), Json::object({}));
    EXPECT_EQ(parseJson("[ ]"), Json::array({}));
}

TEST(JsonReader, DepthLimitOf32NestedValues) {
    EXPECT_EQ(parseJson(nested(32)).kind, Json::Kind::Array);
    EXPECT_TRUE(parseJson(nested(33)).isNull());
    EXPECT_TRUE(parseJson(nested(32, "1")).isNull());  // the number is the 33rd value
    EXPECT_EQ(parseJson(nested(31, "1")).kind, Json::Kind::Array);
    EXPECT_TRUE(parseJson(nested(32, "\"s\"")).isNull());
    std::string objects;
    for (int i = 0; i < 31; ++i) {
        objects += "{\"k\":";
    }
    EXPECT_EQ(parseJson(objects + "1" + std::string(31, '}')).kind, Json::Kind::Object);
    EXPECT_TRUE(parseJson(objects + "[1]" + std::string(31, '}')).isNull());
    // Siblings do not add up: depth is nesting, not count.
    std::string siblings = "[";
    siblings.append(nested(31)).append(",").append(nested(31)).append("]");
    EXPECT_EQ(parseJson(siblings).items.size(), 2u);
}

TEST(JsonReader, DeepInputIsRefusedWithoutExhaustingTheStack) {
    EXPECT_TRUE(parseJson(std::string(1000000, '[')).isNull());
}

TEST(JsonReader, StringEscapes) {
    struct Case {
        const char* text;
        std::string value;
    };
    const Case cases[] = {
        {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
        {R"("\"\\\/")", "\"\\/"},
        {R"("\q")", "q"},  // unknown escapes stand for themselves
        {R"("\u0041\u00e9\u20AC")", "A\xC3\xA9\xE2\x82\xAC"},
        {R"("\u0000")", std::string(1, '\0')},
        {"\"raw\x01\ttab\"", "raw\x01\ttab"},  // raw control bytes are accepted
        {"\"\xF0\x9F\x98\x80\"", "\xF0\x9F\x98\x80"},
    };
    for (const Case& c : cases) {
        Json v = parseJson(c.text);
        ASSERT_EQ(v.kind, Json::Kind::String) << c.text;
        EXPECT_EQ(v.text, c.value) << c.text;
    }
}

TEST(JsonReader, SurrogatePairs) {
    EXPECT_EQ(parseJson(R"("\ud83d\ude00")").text, "\xF0\x9F\x98\x80");
    EXPECT_EQ(parseJson(R"("\uD83D\uDE00")").text, "\xF0\x9F\x98\x80");
    EXPECT_EQ(parseJson(R"("\uDBFF\uDFFF")").text, "\xF4\x8F\xBF\xBF");
    // Unpaired halves are encoded on their own.
    EXPECT_EQ(parseJson(R"("\uD800")").text, "\xED\xA0\x80");
    EXPECT_EQ(parseJson(R"("\uD800x")").text, "\xED\xA0\x80x");
    EXPECT_EQ(parseJson(R"("\uDC00")").text, "\xED\xB0\x80");
    // The second half is not checked: 0x10000 + (0x41 - 0xDC00) is U+2441.
    EXPECT_EQ(parseJson(R"("\uD800\u0041")").text, "\xE2\x91\x81");
}

TEST(JsonReader, UncheckedHexDigits) {
    // Four characters read as strtoul reads them: "zz00" stops at once and gives 0.
    EXPECT_EQ(parseJson(R"("\uzz00")").text, std::string(1, '\0'));
    EXPECT_EQ(parseJson(R"("\u41zz")").text, "A");
}

TEST(JsonReader, NumbersAsStrtodReadsThem) {
    EXPECT_EQ(parseJson("+1").number, 1.0);
    EXPECT_EQ(parseJson(".5").number, 0.5);
    EXPECT_EQ(parseJson("[1e3,-0.25]"), Json::array({Json(1000.0), Json(-0.25)}));
    EXPECT_EQ(parseJson("12abc").number, 12.0);  // the rest is trailing text
    EXPECT_EQ(parseJson("0x1p4").number, 16.0);
    EXPECT_TRUE(std::isinf(parseJson("-inf").number));
    EXPECT_TRUE(std::isnan(parseJson("[nan]").items.at(0).number));
}

TEST(JsonReader, NestedValues) {
    Json v = parseJson(R"({"type":"offer","candidates":["1.2.3.4:5",7],"o":{"k":[true,null]}})");
    ASSERT_EQ(v.kind, Json::Kind::Object);
    EXPECT_EQ(v.get("type").text, "offer");
    EXPECT_EQ(jsonStringList(v, "candidates"), (std::vector<std::string>{"1.2.3.4:5"}));
    EXPECT_EQ(v.get("o").get("k").items.size(), 2u);
}

TEST(JsonReader, EmbeddedNulEndsNothingButNumbers) {
    std::string text = "[\"a";
    text.push_back('\0');
    text += "b\"]";
    EXPECT_EQ(parseJson(text).items.at(0).text, std::string("a\0b", 3));
    std::string number = "[";
    number.push_back('\0');
    EXPECT_TRUE(parseJson(number + "]").isNull());
}

TEST(JsonRoundTrip, DumpThenParseGivesTheSameValue) {
    Json v = Json::object({{"s", Json(std::string("\x01\x7f\"\\/\t\xE2\x82\xAC", 10))},
                           {"n", Json::array({Json(0.1), Json(-3.0), Json(1e300), Json(5e-324)})},
                           {"b", Json(false)},
                           {"z", Json()},
                           {"o", Json::object({{"", Json::array({})}})}});
    const std::string text = v.dump();
    EXPECT_EQ(parseJson(text), v);
    EXPECT_EQ(parseJson(text).dump(), text);
}

}  // namespace
}  // namespace ov
