#pragma once
// The reason texts a signaling socket reports through onClosed. Error numbers are the
// platform's own (WinHTTP or Winsock codes on Windows, the library's codes on Linux).

#include <cstdint>
#include <string>
#include <string_view>

namespace ov {

// Status reported for a close frame without a status code (RFC 6455 7.1.5).
constexpr uint16_t kCloseStatusNone = 1005;
// Status of our own closing handshake: normal closure.
constexpr uint16_t kCloseStatusNormal = 1000;

// "WinHttpOpen failed"
std::string sessionOpenFailedReason();
// "cannot reach signaling server (error <code>)"
std::string unreachableReason(long long code);
// "server refused WebSocket (HTTP <status>)"
std::string refusedReason(int httpStatus);
// "connection lost (<code>)"
std::string connectionLostReason(long long code);
// The close frame's reason when it has one, else "closed (<status>)". A status of 0 is how
// Wine's WinHTTP and Beast report a close frame without one; it reads as 1005, as on Windows.
std::string closeFrameReason(uint16_t status, std::string_view reason);

}  // namespace ov
