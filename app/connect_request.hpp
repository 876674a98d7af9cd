#pragma once
// What a "Connect" of the main window accepts: the partner text without its trailing spaces
// and a non-empty PIN. Pure.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ov {

constexpr size_t kPartnerFieldMaxChars = 127;  // characters read from the partner field
constexpr size_t kPinFieldMaxChars = 63;       // characters read from the PIN field

constexpr std::wstring_view kMissingPartnerMessage =
    L"Enter the partner's ID (or IP address) and PIN.";

struct ConnectRequest {
    std::string target;  // UTF-8, trailing spaces removed, leading ones kept
    std::string pin;     // as typed
    bool operator==(const ConnectRequest&) const = default;
};

// text without the spaces (U+0020 only) at its end.
std::string_view withoutTrailingSpaces(std::string_view text);

// The viewer's target and PIN, or nothing when the trimmed partner or the PIN is empty (the
// window then asks for both). The PIN is not checked further: the host judges it.
std::optional<ConnectRequest> acceptConnect(std::string_view partner, std::string_view pin);

}  // namespace ov
