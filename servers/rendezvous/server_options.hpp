#pragma once
// The command line of orvane-rendezvous.

#include <string>
#include <vector>

#include "base/command_line.hpp"
#include "servers/common/log_line.hpp"
#include "servers/rendezvous/rendezvous_server.hpp"

namespace ov {

struct RendezvousServerOptions {
    RendezvousServerConfig config;
    std::string metricsAddress;  // empty: no metrics page (Linux only)
    uint16_t metricsPort = 0;
    LogFormat logFormat = LogFormat::Text;
    bool help = false;
    bool version = false;
};

// The arguments after the program name: --port N, --stun-port N, --bind ADDRESS,
// --metrics-listen ADDRESS:PORT, --threads N, --log-format text|json (each also as --name=value)
// and --help. Throws UsageError.
RendezvousServerOptions parseRendezvousServerOptions(const std::vector<std::string>& args);

std::string rendezvousServerUsage();

}  // namespace ov
