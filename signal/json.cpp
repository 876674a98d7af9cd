// The value type, the compact writer and the two lookups.

#include "signal/json.hpp"

#include <charconv>
#include <cstdint>

namespace ov {

namespace {

// -2^63 and 2^63: the doubles between which a value converts to int64_t without overflow.
constexpr double kInt64Low = -9223372036854775808.0;
constexpr double kInt64High = 9223372036854775808.0;
// "%.17g" gives every double back exactly.
constexpr int kNumberPrecision = 17;

void writeNumber(double value, std::string& out) {
    char buffer[64];
    std::to_chars_result result;
    if (value >= kInt64Low && value < kInt64High &&
        static_cast<double>(static_cast<int64_t>(value)) == value) {
        // Integral values as integers, so 3.0 gives 3 and -0.0 gives 0.
        result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<int64_t>(value));
    } else {
        // Same digits as printf's "%.17g" in the C locale (1e+20, nan, inf), on every platform.
        result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general,
                               kNumberPrecision);
    }
    out.append(buffer, result.ptr);
}

void writeString(std::string_view text, std::string& out) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '\t':
                out.append("\\t");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\r':
                out.append("\\r");
                break;
            case '"':
                out.append("\\\"");
                break;
            case '\\':
                out.append("\\\\");
                break;
            default:
                if (byte < 0x20) {
                    out.append("\\u00");
                    out.push_back(kHex[byte >> 4]);
                    out.push_back(kHex[byte & 0x0F]);
                } else {
                    out.push_back(c);  // UTF-8 and 0x7F pass through; "/" is not escaped
                }
        }
    }
    out.push_back('"');
}

}  // namespace

Json::Json(const std::vector<Member>& pairs) : kind(Kind::Object) {
    for (const auto& [key, value] : pairs) {
        members.emplace(key, value);  // a repeated key keeps its first value
    }
}

std::string Json::dump() const {
    std::string out;
    dumpTo(out);
    return out;
}

void Json::dumpTo(std::string& out) const {
    switch (kind) {
        case Kind::Null:
            out.append("null");
            break;
        case Kind::Bool:
            out.append(boolean ? "true" : "false");
            break;
        case Kind::Number:
            writeNumber(number, out);
            break;
        case Kind::String:
            writeString(text, out);
            break;
        case Kind::Array: {
            out.push_back('[');
            bool first = true;
            for (const Json& item : items) {
                if (!first) {
                    out.push_back(',');
                }
                first = false;
                item.dumpTo(out);
            }
            out.push_back(']');
            break;
        }
        case Kind::Object: {
            out.push_back('{');
            bool first = true;
            for (const auto& [key, value] : members) {
                if (!first) {
                    out.push_back(',');
                }
                first = false;
                writeString(key, out);
                out.push_back(':');
                value.dumpTo(out);
            }
            out.push_back('}');
            break;
        }
    }
}

const Json& Json::get(std::string_view key) const {
    static const Json kNull;  // initialised once, thread-safely; never modified
    if (kind != Kind::Object) {
        return kNull;
    }
    auto it = members.find(key);
    return it == members.end() ? kNull : it->second;
}

bool operator==(const Json& a, const Json& b) {
    if (a.kind != b.kind) {
        return false;
    }
    switch (a.kind) {
        case Json::Kind::Null:
            return true;
        case Json::Kind::Bool:
            return a.boolean == b.boolean;
        case Json::Kind::Number:
            return a.number == b.number;
        case Json::Kind::String:
            return a.text == b.text;
        case Json::Kind::Array:
            return a.items == b.items;
        case Json::Kind::Object:
            return a.members == b.members;
    }
    return false;
}

Json jsonStringArray(const std::vector<std::string>& texts) {
    std::vector<Json> items;
    items.reserve(texts.size());
    for (const std::string& t : texts) {
        items.emplace_back(t);
    }
    return Json::array(std::move(items));
}

std::vector<std::string> jsonStringList(const Json& object, std::string_view key) {
    std::vector<std::string> out;
    const Json& list = object.get(key);
    if (list.kind != Json::Kind::Array) {
        return out;
    }
    for (const Json& item : list.items) {
        if (item.kind == Json::Kind::String) {
            out.push_back(item.text);
        }
    }
    return out;
}

std::string_view toString(Json::Kind kind) {
    switch (kind) {
        case Json::Kind::Null:
            return "Null";
        case Json::Kind::Bool:
            return "Bool";
        case Json::Kind::Number:
            return "Number";
        case Json::Kind::String:
            return "String";
        case Json::Kind::Array:
            return "Array";
        case Json::Kind::Object:
            return "Object";
    }
    return "?";
}

}  // namespace ov
