// The server setting as the sessions turn it into signaling URLs, and parseWebSocketUrl on
// arbitrary text: an accepted URL has a host, a port from 1 to 65535 and a path from "/", and
// its Host header names the written port unless it is the scheme's default.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.hpp"
#include "net/websocket_url.hpp"
#include "signal/signaling_url.hpp"

namespace {

using ov::fuzz::require;

void checkParsed(const std::string& url) {
    const auto parsed = ov::parseWebSocketUrl(url);
    if (!parsed)
        return;
    require(!parsed->host.empty(), "accepted without a host");
    require(parsed->port != 0, "accepted port 0");
    require(parsed->path.starts_with('/'), "a path not from /");
    require(parsed->host.find('/') == std::string::npos, "a host with a slash");
    const std::string header = parsed->hostHeader();
    require(header.starts_with(parsed->host), "the Host header lost the host");
    const uint16_t standard = parsed->secure ? ov::kDefaultWssPort : ov::kDefaultWsPort;
    require((header.size() == parsed->host.size()) == (parsed->port == standard),
            "the Host header's port does not follow the scheme's default");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    checkParsed(text);
    const std::string url = ov::signalingUrl(text);
    if (url.empty())
        return 0;
    // A setting of a bare scheme loses its slashes too; parseWebSocketUrl finds no host in it.
    require(url.starts_with("ws:") || url.starts_with("wss:"), "a URL of another scheme");
    require(!url.ends_with('/'), "a trailing slash is left");
    checkParsed(url);
    checkParsed(ov::signalHostUrl(url, "ZT0JR4QKND"));
    checkParsed(ov::signalClientUrl(url, text));
    return 0;
}
