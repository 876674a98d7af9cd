#pragma once
// How a session reaches its peer: directly, or relayed through the rendezvous server.

#include <compare>
#include <cstdint>
#include <string>

#include "wire/endpoint.hpp"

namespace ov {

struct Path {
    bool relay = false;
    Endpoint endpoint;   // the peer (direct) or the rendezvous server (relay)
    uint64_t token = 0;  // 0 for a direct path; the session token on a relay path

    // Direct paths first, then address, port and token: the order of the peer and path tables.
    friend auto operator<=>(const Path&, const Path&) = default;

    static Path direct(const Endpoint& e) { return Path{false, e, 0}; }
    static Path relayed(const Endpoint& server, uint64_t token) {
        return Path{true, server, token};
    }
};

// "direct 1.2.3.4:9000" or "relay via 203.0.113.5:21116".
std::string describePath(const Path& path);

}  // namespace ov
