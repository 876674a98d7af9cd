#include "net/websocket_url.hpp"

#include <algorithm>
#include <charconv>
#include <string_view>

namespace ov {

namespace {

constexpr std::string_view kSecurePrefix = "wss://";
constexpr size_t kPlainPrefixLength = 5;  // "ws://"

std::optional<uint16_t> parsePort(std::string_view text) {
    unsigned value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end || value == 0 || value > 65535) {
        return std::nullopt;
    }
    return static_cast<uint16_t>(value);
}

}  // namespace

std::string WebSocketUrl::hostHeader() const {
    const uint16_t standard = secure ? kDefaultWssPort : kDefaultWsPort;
    return port == standard ? host : host + ":" + std::to_string(port);
}

std::optional<WebSocketUrl> parseWebSocketUrl(const std::string& url) {
    WebSocketUrl out;
    std::string_view rest = url;
    if (rest.starts_with(kSecurePrefix)) {
        out.secure = true;
        rest.remove_prefix(kSecurePrefix.size());
    } else {
        rest.remove_prefix(std::min(rest.size(), kPlainPrefixLength));
    }

    const size_t slash = rest.find('/');
    const std::string_view authority = rest.substr(0, slash);
    out.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));

    const size_t colon = authority.find(':');
    out.host = std::string(authority.substr(0, colon));
    if (colon == std::string_view::npos) {
        out.port = out.secure ? kDefaultWssPort : kDefaultWsPort;
    } else {
        const auto port = parsePort(authority.substr(colon + 1));
        if (!port) {
            return std::nullopt;
        }
        out.port = *port;
    }
    if (out.host.empty()) {
        return std::nullopt;
    }
    return out;
}

}  // namespace ov
