#pragma once
// The parts of a signaling socket's ws:// or wss:// URL that a WebSocket client needs.

#include <cstdint>
#include <optional>
#include <string>

namespace ov {

// The user agent of the upgrade request, on every platform.
constexpr const char* kSignalUserAgent = "OrvaneRemote/1.0";

constexpr uint16_t kDefaultWsPort = 80;
constexpr uint16_t kDefaultWssPort = 443;

struct WebSocketUrl {
    bool secure = false;  // wss://
    std::string host;     // up to the first ':' of the authority
    uint16_t port = 0;    // the written port, else 443 (secure) or 80
    std::string path;     // from the first '/' on, query included; "/" when absent

    // The Host header: the host, plus ":port" when the port is not the scheme's default.
    std::string hostHeader() const;
};

// The URL must already be ws:// or wss:// (the sessions normalise the setting): anything
// not starting with "wss://" has its first five characters skipped as "ws://". Empty when
// the host is empty or the port is not a decimal number from 1 to 65535.
std::optional<WebSocketUrl> parseWebSocketUrl(const std::string& url);

}  // namespace ov
