#include "app/linux/pin_option.hpp"

#include <algorithm>
#include <fstream>

#include "base/command_line.hpp"

namespace {

constexpr size_t kPinDigits = 6;
constexpr size_t kMaxPinFileBytes = 64;  // a PIN and a line end; anything longer is not one

bool isPin(const std::string& text) {
    return text.size() == kPinDigits &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string readPinFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw ov::UsageError("cannot read the --pin-file " + path);
    char buffer[kMaxPinFileBytes];
    in.read(buffer, sizeof buffer);
    std::string text(buffer, static_cast<size_t>(in.gcount()));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

}  // namespace

std::string choosePin(const std::string& pinOption, const std::string& pinFile,
                      const char* variable) {
    if (!pinOption.empty() && !pinFile.empty())
        throw ov::UsageError("give --pin or --pin-file, not both");
    std::string pin;
    std::string from;
    if (!pinOption.empty()) {
        pin = pinOption;
        from = "--pin";
    } else if (!pinFile.empty()) {
        pin = readPinFile(pinFile);
        from = "the PIN in " + pinFile;
    } else if (variable != nullptr && *variable != '\0') {
        pin = variable;
        from = kPinEnvironmentVariable;
    } else {
        return {};
    }
    // The text itself is not repeated: it may be the PIN with a typing error.
    if (!isPin(pin))
        throw ov::UsageError(from + " must be exactly six digits");
    return pin;
}
