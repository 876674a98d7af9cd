#pragma once
// The servers a session uses unless told otherwise: the default server setting and the STUN
// server, both chosen when the program is built (CMake cache variables OV_DEFAULT_SERVER and
// OV_STUN_SERVER); the environment variable ORVANE_STUN replaces the STUN server.
// Free functions without shared state: any thread.

#include <string>
#include <string_view>

namespace ov {

constexpr std::string_view kStunEnvironmentVariable = "ORVANE_STUN";

// The server setting of a session whose configuration names none (the OV_DEFAULT_SERVER
// build setting): a signaling URL, a rendezvous server, or empty for LAN only.
std::string defaultServerUrl();

// The STUN server as host or host:port (port 3478 when none is given): ORVANE_STUN when it is
// set and not empty, else the OV_STUN_SERVER build setting.
std::string stunServerName();
// The same choice for a given value of the variable (null: not set).
std::string stunServerName(const char* environmentValue);

}  // namespace ov
