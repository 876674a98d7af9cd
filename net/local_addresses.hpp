#pragma once
// The machine's own IPv4 addresses, offered to a peer as LAN candidates.
// Free functions without shared state: any thread; they block while the system answers.

#include <cstdint>
#include <span>
#include <vector>

#include "wire/endpoint.hpp"

namespace ov {

// One IPv4 unicast address of one adapter, as the system lists them.
struct AdapterAddress {
    uint32_t address = 0;  // host order
    bool up = false;       // operational (Windows IfOperStatusUp, POSIX IFF_UP and IFF_RUNNING)
    bool loopback = false;
};

// The addresses of adapters that are up and not loopback, without link-local (169.254/16)
// addresses and without repeats, in the order listed.
std::vector<uint32_t> selectLocalAddresses(std::span<const AdapterAddress> listed);

// Every IPv4 address of every adapter, in the system's order; empty if the query fails.
// GetAdaptersAddresses on Windows, getifaddrs elsewhere.
std::vector<AdapterAddress> listAdapterAddresses();

// selectLocalAddresses of this machine's adapters.
std::vector<uint32_t> localAddresses();

// localAddresses, each with the given port, in the same order.
std::vector<Endpoint> localCandidates(uint16_t port);

}  // namespace ov
