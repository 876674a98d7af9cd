#include "signal/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace ov {
namespace {

TEST(JsonValue, DefaultIsNull) {
    Json v;
    EXPECT_EQ(v.kind, Json::Kind::Null);
    EXPECT_TRUE(v.isNull());
    EXPECT_EQ(v.dump(), "null");
}

TEST(JsonValue, ConstructionSetsKindAndField) {
    EXPECT_EQ(Json(true).kind, Json::Kind::Bool);
    EXPECT_TRUE(Json(true).boolean);
    EXPECT_EQ(Json(2.5).kind, Json::Kind::Number);
    EXPECT_EQ(Json(2.5).number, 2.5);
    EXPECT_EQ(Json("x").kind, Json::Kind::String);  // not converted to bool
    EXPECT_EQ(Json("x").text, "x");
    const std::string word = "word";
    EXPECT_EQ(Json(word).text, word);
    EXPECT_EQ(Json::array({Json(1.0), Json("a")}).items.size(), 2u);
    EXPECT_EQ(Json::object({{"k", Json(1.0)}}).kind, Json::Kind::Object);
}

TEST(JsonValue, CopyIsDeep) {
    Json a = Json::object({{"list", Json::array({Json("x")})}});
    Json b = a;
    b.members["list"].items[0].text = "changed";
    EXPECT_EQ(a.get("list").items[0].text, "x");
}

TEST(JsonValue, ObjectBuiltWithRepeatedKeyKeepsTheFirst) {
    Json v = Json::object({{"a", Json(1.0)}, {"a", Json(2.0)}});
    EXPECT_EQ(v.members.size(), 1u);
    EXPECT_EQ(v.get("a").number, 1.0);
}

TEST(JsonWriter, MembersInByteOrderWithoutSpaces) {
    Json v = Json::object({{"type", Json("offer")},
                           {"nonce", Json("17")},
                           {"candidates", Json::array({Json("1.2.3.4:5"), Json("6.7.8.9:10")})}});
    EXPECT_EQ(v.dump(), R"({"candidates":["1.2.3.4:5","6.7.8.9:10"],"nonce":"17","type":"offer"})");
}

TEST(JsonWriter, KeysCompareAsUnsignedBytesAndPrefixesFirst) {
    Json v = Json::object({{"\xC3\xA9", Json(1.0)},
                           {"ab", Json(2.0)},
                           {"a", Json(3.0)},
                           {"B", Json(4.0)},
                           {"", Json(5.0)}});
    EXPECT_EQ(v.dump(), "{\"\":5,\"B\":4,\"a\":3,\"ab\":2,\"\xC3\xA9\":1}");
}

TEST(JsonWriter, Literals) {
    EXPECT_EQ(Json(true).dump(), "true");
    EXPECT_EQ(Json(false).dump(), "false");
    EXPECT_EQ(Json::array({}).dump(), "[]");
    EXPECT_EQ(Json::object({}).dump(), "{}");
    EXPECT_EQ(Json::array({Json(), Json(true), Json::array({})}).dump(), "[null,true,[]]");
}

struct NumberCase {
    double value;
    const char* text;
};

TEST(JsonWriter, NumberForms) {
    const NumberCase cases[] = {
        {3.0, "3"},
        {-0.0, "0"},
        {0.5, "0.5"},
        {1e15, "1000000000000000"},
        {1e20, "1e+20"},  // beyond the signed 64-bit range
        {0.1, "0.10000000000000001"},
        {-7.0, "-7"},
        {-1.5, "-1.5"},
        {9007199254740993.0, "9007199254740992"},
        {-9223372036854775808.0, "-9223372036854775808"},   // -2^63 converts exactly
        {9223372036854775808.0, "9.2233720368547758e+18"},  // 2^63 does not
        {1e-7, "9.9999999999999995e-08"},
        {123456.789, "123456.789"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
    };
    for (const NumberCase& c : cases) {
        EXPECT_EQ(Json(c.value).dump(), c.text) << c.text;
    }
}

TEST(JsonWriter, StringEscapes) {
    // A, 0x01, a double quote and a tab: quote, A, six for \\u0001, four for the two escapes,
    // quote.
    const std::string written = Json(std::string("A\x01\"\t")).dump();
    EXPECT_EQ(written, "\"A\\u0001\\\"\\t\"");
    EXPECT_EQ(written.size(), 13u);

    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"\n\r\\", R"("\n\r\\")"},
        {"\b\f", R"("\u0008\u000c")"},
        {std::string(1, '\0'), R"("\u0000")"},
        {"\x1f", R"("\u001f")"},
        {"a/b", R"("a/b")"},
        {"\x7f", "\"\x7f\""},
        {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
        {"\xFF", "\"\xFF\""},  // not UTF-8, still passed through
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Json(c.in).dump(), c.out);
    }
}

TEST(JsonWriter, KeysAreEscapedLikeStrings) {
    EXPECT_EQ(Json::object({{"a\"b", Json()}}).dump(), R"({"a\"b":null})");
}

TEST(JsonLookup, GetFindsMembersAndOtherwiseTheSharedNull) {
    Json v = Json::object({{"a", Json("x")}});
    EXPECT_EQ(v.get("a").text, "x");
    EXPECT_TRUE(v.get("missing").isNull());
    const Json s("text");
    EXPECT_TRUE(s.get("a").isNull());
    EXPECT_TRUE(Json::array({Json("a")}).get("a").isNull());
    // One shared value, never inserted into the object.
    EXPECT_EQ(&s.get("a"), &v.get("missing"));
    EXPECT_EQ(v.members.size(), 1u);
}

TEST(JsonLookup, StringListSkipsOtherKinds) {
    Json v = Json::object(
        {{"c", Json::array({Json("a"), Json(1.0), Json(), Json::array({Json("x")}), Json("b")})},
         {"s", Json("not a list")}});
    EXPECT_EQ(jsonStringList(v, "c"), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(jsonStringList(v, "s").empty());
    EXPECT_TRUE(jsonStringList(v, "missing").empty());
    EXPECT_TRUE(jsonStringList(Json("c"), "c").empty());
}

TEST(JsonValue, EqualityComparesTheSelectedField) {
    EXPECT_EQ(Json(1.0), Json(1.0));
    EXPECT_NE(Json(1.0), Json(true));
    EXPECT_NE(Json("a"), Json("b"));
    EXPECT_EQ(Json::object({{"a", Json::array({Json()})}}),
              Json::object({{"a", Json::array({Json()})}}));
    EXPECT_NE(Json(std::nan("")), Json(std::nan("")));
}

}  // namespace
}  // namespace ov
