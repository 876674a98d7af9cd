#pragma once
// The command line of orvane-rendezvous.

#include <stdexcept>
#include <string>
#include <vector>

#include "servers/rendezvous/rendezvous_server.hpp"

namespace ov {

struct RendezvousServerOptions {
    RendezvousServerConfig config;
    bool help = false;
};

// A command line that cannot be used; the message is one line.
class RendezvousUsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The arguments after the program name: --port N, --stun-port N, --bind ADDRESS (each also
// as --name=value) and --help. Throws RendezvousUsageError.
RendezvousServerOptions parseRendezvousServerOptions(const std::vector<std::string>& args);

std::string rendezvousServerUsage();

}  // namespace ov
