// The reader: one cursor over the text, recursion for nesting, bounded by kJsonMaxDepth.
// Lenient where that costs nothing: numbers are whatever strtod takes, unknown escapes stand
// for themselves, and text after the first value is not looked at.

#include <cstdint>
#include <cstdlib>

#include "signal/json.hpp"

namespace ov {

namespace {

constexpr size_t kUnicodeDigits = 4;      // \uXXXX
constexpr size_t kUnicodeEscapeSize = 6;  // the backslash, u and four digits
constexpr uint32_t kHighSurrogateFirst = 0xD800;
constexpr uint32_t kHighSurrogateLast = 0xDBFF;
constexpr uint32_t kLowSurrogateFirst = 0xDC00;
constexpr uint32_t kSupplementaryFirst = 0x10000;

void appendUtf8(uint32_t cp, std::string& out) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        // Masked so that odd values from unchecked digits still give four defined bytes.
        out.push_back(static_cast<char>(0xF0 | ((cp >> 18) & 0x07)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

class Reader {
  public:
    explicit Reader(const std::string& text) : data_(text.c_str()), size_(text.size()) {}

    Json top() {
        Json v = value();
        return ok_ ? v : Json();
    }

  private:
    Json fail() {
        ok_ = false;
        return Json();
    }

    bool at(char c) const { return pos_ < size_ && data_[pos_] == c; }

    bool startsWith(std::string_view word) const {
        return size_ - pos_ >= word.size() && std::string_view(data_ + pos_, word.size()) == word;
    }

    void skipWhitespace() {
        while (pos_ < size_) {
            char c = data_[pos_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
                return;
            }
            ++pos_;
        }
    }

    Json value() {
        skipWhitespace();
        if (pos_ >= size_) {
            return fail();
        }
        if (++depth_ > kJsonMaxDepth) {
            return fail();
        }
        Json out;
        const char c = data_[pos_];
        if (c == '{') {
            out = object();
        } else if (c == '[') {
            out = array();
        } else if (c == '"') {
            ++pos_;
            out = Json(string());
        } else if (startsWith("true")) {
            pos_ += 4;
            out = Json(true);
        } else if (startsWith("false")) {
            pos_ += 5;
            out = Json(false);
        } else if (startsWith("null")) {
            pos_ += 4;
        } else {
            out = number();
        }
        --depth_;
        return out;
    }

    Json number() {
        // data_ is NUL-terminated (std::string::c_str), so strtod stops inside the text.
        char* end = nullptr;
        const double v = std::strtod(data_ + pos_, &end);
        if (end == data_ + pos_) {
            return fail();
        }
        pos_ = static_cast<size_t>(end - data_);
        return Json(v);
    }

    Json object() {
        Json out(std::vector<Json::Member>{});
        ++pos_;  // '{'
        skipWhitespace();
        if (at('}')) {
            ++pos_;
            return out;
        }
        for (;;) {
            skipWhitespace();
            if (!at('"')) {
                return fail();
            }
            ++pos_;
            std::string key = string();
            if (!ok_) {
                return Json();
            }
            skipWhitespace();
            if (!at(':')) {
                return fail();
            }
            ++pos_;
            Json member = value();
            if (!ok_) {
                return Json();
            }
            out.members.insert_or_assign(std::move(key), std::move(member));  // last one wins
            skipWhitespace();
            if (at(',')) {
                ++pos_;
            } else if (at('}')) {
                ++pos_;
                return out;
            } else {
                return fail();
            }
        }
    }

    Json array() {
        Json out(std::vector<Json>{});
        ++pos_;  // '['
        skipWhitespace();
        if (at(']')) {
            ++pos_;
            return out;
        }
        for (;;) {
            out.items.push_back(value());
            if (!ok_) {
                return Json();
            }
            skipWhitespace();
            if (at(',')) {
                ++pos_;
            } else if (at(']')) {
                ++pos_;
                return out;
            } else {
                return fail();
            }
        }
    }

    // After the opening quote; returns the decoded bytes, or sets ok_ to false.
    std::string string() {
        std::string out;
        for (;;) {
            if (pos_ >= size_) {
                fail();
                return out;
            }
            const char c = data_[pos_++];
            if (c == '"') {
                return out;
            }
            if (c != '\\') {
                out.push_back(c);  // raw control bytes are taken as they are
                continue;
            }
            if (pos_ >= size_) {
                fail();
                return out;
            }
            const char e = data_[pos_++];
            switch (e) {
                case 'b':
                    out.push_back('\b');
                    break;
                case 'f':
                    out.push_back('\f');
                    break;
                case 'n':
                    out.push_back('\n');
                    break;
                case 'r':
                    out.push_back('\r');
                    break;
                case 't':
                    out.push_back('\t');
                    break;
                case 'u':
                    if (!unicode(out)) {
                        fail();
                        return out;
                    }
                    break;
                default:
                    out.push_back(e);  // \" \\ \/ and any unknown letter
            }
        }
    }

    // Four characters as strtoul reads them in base 16; malformed digits give what it makes.
    uint32_t hex4(size_t at) const {
        char digits[kUnicodeDigits + 1] = {};
        for (size_t i = 0; i < kUnicodeDigits; ++i) {
            digits[i] = data_[at + i];
        }
        return static_cast<uint32_t>(std::strtoul(digits, nullptr, 16));
    }

    bool unicode(std::string& out) {
        if (size_ - pos_ < kUnicodeDigits) {
            return false;
        }
        uint32_t cp = hex4(pos_);
        pos_ += kUnicodeDigits;
        if (cp >= kHighSurrogateFirst && cp <= kHighSurrogateLast &&
            size_ - pos_ >= kUnicodeEscapeSize && data_[pos_] == '\\' && data_[pos_ + 1] == 'u') {
            // The second half is not checked to be a low surrogate.
            const uint32_t low = hex4(pos_ + 2);
            pos_ += kUnicodeEscapeSize;
            cp = kSupplementaryFirst + (cp - kHighSurrogateFirst) * 1024 +
                 (low - kLowSurrogateFirst);
        }
        appendUtf8(cp, out);
        return true;
    }

    const char* data_;
    size_t size_;
    size_t pos_ = 0;
    int depth_ = 0;
    bool ok_ = true;
};

}  // namespace

Json parseJson(const std::string& text) {
    return Reader(text).top();
}

}  // namespace ov
