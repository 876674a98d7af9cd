#pragma once
// Which side a WebSocket request is and for which host ID, from its request target.

#include <optional>
#include <string>
#include <string_view>

namespace ov {

enum class SignalRole { Host, Client };
std::string_view toString(SignalRole role);

constexpr size_t kSignalIdLength = 10;  // a host ID, or a normalised target ID

struct SignalPath {
    SignalRole role;
    std::string id;
};

// "/v1/host/<ID>" or "/v1/client/<ID>", after any base path (a server behind a proxy under
// /signal/ sees "/signal/v1/host/<ID>"); a query is ignored. The ID is 10 characters of digits
// and capital letters; anything else gives nothing (answered with HTTP 404).
std::optional<SignalPath> parseSignalPath(std::string_view target);

}  // namespace ov
