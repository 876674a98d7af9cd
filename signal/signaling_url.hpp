#pragma once
// The signaling server's WebSocket URL, derived from the server setting, and the two paths.

#include <string>
#include <string_view>

namespace ov {

constexpr std::string_view kSignalHostPath = "/v1/host/";      // + the host's own ID
constexpr std::string_view kSignalClientPath = "/v1/client/";  // + the normalised target ID

// "https://" becomes "wss://", "http://" becomes "ws://", "wss://" and "ws://" stay; then every
// trailing "/" goes. Any other setting (case-sensitive) names no signaling server: empty.
std::string signalingUrl(std::string_view serverSetting);

// The connection URLs of the two sides, from a signaling URL as above.
std::string signalHostUrl(std::string_view signalingUrl, std::string_view hostId);
std::string signalClientUrl(std::string_view signalingUrl, std::string_view targetId);

}  // namespace ov
