#pragma once
// The tagged JSON value of the signaling messages, its compact writer and a lenient reader.
// Values are plain data: one thread at a time; the shared null of get() is immutable.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ov {

// Nesting limit of the reader; the top-level value counts as one.
constexpr int kJsonMaxDepth = 32;

struct Json {
    enum class Kind { Null = 0, Bool = 1, Number = 2, String = 3, Array = 4, Object = 5 };

    // Keys ordered byte by byte (std::string compares its chars as unsigned), so the writer's
    // member order never depends on the order the code built them in.
    using Members = std::map<std::string, Json, std::less<>>;
    using Member = std::pair<std::string, Json>;

    Kind kind = Kind::Null;
    bool boolean = false;
    double number = 0.0;
    std::string text;
    std::vector<Json> items;
    Members members;

    Json() = default;
    Json(bool value) : kind(Kind::Bool), boolean(value) {}
    Json(double value) : kind(Kind::Number), number(value) {}
    Json(std::string value) : kind(Kind::String), text(std::move(value)) {}
    Json(std::string_view value) : kind(Kind::String), text(value) {}
    Json(const char* value) : kind(Kind::String), text(value) {}
    // An array of the given items.
    explicit Json(std::vector<Json> values) : kind(Kind::Array), items(std::move(values)) {}
    // An object; of a repeated key the first pair is kept.
    explicit Json(const std::vector<Member>& pairs);

    static Json array(std::vector<Json> values) { return Json(std::move(values)); }
    static Json object(const std::vector<Member>& pairs) { return Json(pairs); }
    // Ints would otherwise be ambiguous between bool and double; say which one is meant.
    Json(int) = delete;

    bool isNull() const { return kind == Kind::Null; }
    bool isString() const { return kind == Kind::String; }

    // Compact text: no whitespace, members in key order.
    std::string dump() const;
    void dumpTo(std::string& out) const;

    // The member under key when this is an Object that has it, else a shared immutable Null.
    const Json& get(std::string_view key) const;

    // Compares the field that kind selects (NaN numbers are unequal, as doubles are).
    friend bool operator==(const Json& a, const Json& b);
};

// The value of one text, or Null on any syntax error. Text after the first value is ignored.
Json parseJson(const std::string& text);

// The text of every String item of the Array under key, in order; other items are skipped.
// A missing key or a member of another kind gives an empty list.
std::vector<std::string> jsonStringList(const Json& object, std::string_view key);

// An Array of the texts as Strings, in order.
Json jsonStringArray(const std::vector<std::string>& texts);

std::string_view toString(Json::Kind kind);

}  // namespace ov
