// sanitizeTransferName on arbitrary offered names: the result must be one path component that
// both Windows and POSIX create as a plain file in any folder, checked here against a model
// written apart from the sanitiser (the engine's own fuzzer only sees what Linux refuses).
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.hpp"
#include "transfer/transfer_name.hpp"

namespace {

using ov::fuzz::require;

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Windows opens these as devices whatever follows the first dot, trailing spaces ignored.
bool windowsDevice(std::string_view name) {
    std::string stem = upper(name.substr(0, name.find('.')));
    while (!stem.empty() && stem.back() == ' ')
        stem.pop_back();
    constexpr std::array<std::string_view, 6> kFixed = {"CON", "PRN",    "AUX",
                                                        "NUL", "CONIN$", "CONOUT$"};
    if (std::find(kFixed.begin(), kFixed.end(), stem) != kFixed.end())
        return true;
    if (!stem.starts_with("COM") && !stem.starts_with("LPT"))
        return false;
    const std::string_view digit = std::string_view(stem).substr(3);
    return (digit.size() == 1 && std::isdigit(static_cast<unsigned char>(digit[0]))) ||
           digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view offered(reinterpret_cast<const char*>(data), size);
    const std::string name = ov::sanitizeTransferName(offered);
    require(!name.empty(), "empty");
    require(name.size() <= ov::kMaxSanitizedName, "longer than a file system takes");
    require(name.front() != '.', "a leading dot");
    require(name.back() != '.' && name.back() != ' ', "a trailing dot or space");
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        require(byte >= 0x20, "a control character");
        require(std::string_view("/\\\"*:<>?|").find(c) == std::string_view::npos,
                "a separator or reserved character");
    }
    require(!windowsDevice(name), "a Windows device name");
    require(ov::transferBaseName(name) == name, "more than one component");
    return 0;
}
