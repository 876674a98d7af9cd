/*
 * Trims the partner text first, then accepts only if both fields hold something.
 */
#include "app/connect_request.hpp"

namespace ov {

std::string_view withoutTrailingSpaces(std::string_view text) {
    // The empty check must come first: back() on an empty view is undefined, and text of spaces
    // alone ends there.
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    return text;
}

std::optional<ConnectRequest> acceptConnect(std::string_view partner, std::string_view pin) {
    const std::string_view target = withoutTrailingSpaces(partner);
    if (target.empty() || pin.empty())
        return std::nullopt;
    return ConnectRequest{std::string(target), std::string(pin)};
}

}  // namespace ov
