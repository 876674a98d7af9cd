#pragma once
// Text forms of ov::Endpoint and the resolution of typed or configured host names.
// Free functions without shared state: any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "wire/endpoint.hpp"

namespace ov {

// An endpoint with a success flag; a failed resolution is {0.0.0.0:0, false}.
struct ResolvedEndpoint {
    Endpoint endpoint;
    bool ok = false;
};

// "192.168.1.20:9000": dotted address, colon, decimal port; no leading zeros, no brackets.
std::string formatEndpoint(const Endpoint& endpoint);

// Four decimal numbers up to 255 joined by dots, a colon and a decimal port up to 65535,
// nothing after it; white space before a number is skipped. Anything else: empty.
std::optional<Endpoint> parseEndpoint(std::string_view text);

// "host" or "host:port" (after the last colon; digits up to the first non-digit; none or 0
// selects defaultPort, above 65535 fails), looked up as IPv4. Blocks for as long as a DNS
// lookup takes; failures are reported in the result, never thrown.
ResolvedEndpoint resolveEndpoint(std::string_view text, uint16_t defaultPort);

}  // namespace ov
