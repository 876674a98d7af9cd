#include "transfer/transfer_name.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace ov {
namespace {

constexpr std::string_view kReservedCharacters = "\"*:<>?|";
constexpr std::string_view kFilePrefix = "file";

// Names Windows opens as devices in every folder, whatever their extension. The last three
// digits of COM and LPT are the UTF-8 superscripts one, two and three.
constexpr std::array<std::string_view, 5> kDeviceNames = {"CON", "PRN", "AUX", "NUL", "CONIN$"};
constexpr std::string_view kConsoleOutput = "CONOUT$";
constexpr std::array<std::string_view, 13> kPortDigits = {
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "\xC2\xB9", "\xC2\xB2", "\xC2\xB3"};

bool equalsUpper(std::string_view text, std::string_view upper) {
    return text.size() == upper.size() &&
           std::equal(text.begin(), text.end(), upper.begin(), [](char a, char b) {
               return std::toupper(static_cast<unsigned char>(a)) == b;
           });
}

bool isDeviceName(std::string_view name) {
    // Windows looks at the part before the first dot, ignoring trailing spaces.
    std::string_view stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ') {
        stem.remove_suffix(1);
    }
    if (equalsUpper(stem, kConsoleOutput)) {
        return true;
    }
    for (std::string_view device : kDeviceNames) {
        if (equalsUpper(stem, device)) {
            return true;
        }
    }
    if (stem.size() < 4 ||
        !(equalsUpper(stem.substr(0, 3), "COM") || equalsUpper(stem.substr(0, 3), "LPT"))) {
        return false;
    }
    const std::string_view digit = stem.substr(3);
    return std::find(kPortDigits.begin(), kPortDigits.end(), digit) != kPortDigits.end();
}

void trimTrailingDotsAndSpaces(std::string& name) {
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) {
        name.pop_back();
    }
}

// Longest prefix of text of at most limit bytes that does not split a UTF-8 sequence.
size_t utf8Prefix(std::string_view text, size_t limit) {
    if (text.size() <= limit) {
        return text.size();
    }
    size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return cut;
}

// Shortens the stem of an over-long name and keeps a short extension.
void shorten(std::string& name, size_t limit) {
    if (name.size() <= limit) {
        return;
    }
    const size_t dot = name.rfind('.');
    std::string extension;
    if (dot != std::string::npos && dot > 0 && name.size() - dot <= kMaxKeptExtension) {
        extension = name.substr(dot);
        name.resize(dot);
    }
    name.resize(utf8Prefix(name, limit - extension.size()));
    trimTrailingDotsAndSpaces(name);
    name += extension;
}

}  // namespace

std::string_view transferBaseName(std::string_view path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string sanitizeTransferName(std::string_view offered) {
    std::string name(transferBaseName(offered));
    for (char& c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || kReservedCharacters.find(c) != std::string_view::npos) {
            c = '_';
        }
    }
    trimTrailingDotsAndSpaces(name);
    // Room for the one prefix below: a "file" name is never a device name.
    shorten(name, kMaxSanitizedName - kFilePrefix.size());
    trimTrailingDotsAndSpaces(name);
    if (name.empty() || name.front() == '.') {
        name = std::string(kFilePrefix) + name;
    }
    if (isDeviceName(name)) {
        name = "_" + name;
    }
    return name;
}

std::string numberedTransferPath(std::string_view path, unsigned n) {
    const std::string_view base = transferBaseName(path);
    const std::string_view folder = path.substr(0, path.size() - base.size());
    std::string_view stem = base;
    std::string_view extension;
    const size_t dot = base.rfind('.');
    if (dot != std::string_view::npos && dot > 0 && base.size() - dot <= kMaxKeptExtension) {
        stem = base.substr(0, dot);
        extension = base.substr(dot);
    }
    const std::string suffix = " (" + std::to_string(n) + ")";
    const size_t room =
        kMaxSanitizedName - std::min(kMaxSanitizedName, suffix.size() + extension.size());
    std::string out(folder);
    out += stem.substr(0, utf8Prefix(stem, room));
    out += suffix;
    out += extension;
    return out;
}

}  // namespace ov
