#pragma once
// The command line of orvane-signal.

#include <string>
#include <vector>

#include "servers/common/command_line.hpp"
#include "servers/signal/signal_server.hpp"

namespace ov {

struct SignalServerOptions {
    SignalServerConfig config;
    bool help = false;
    bool version = false;
};

// The arguments after the program name. Throws UsageError with a one-line message.
SignalServerOptions parseSignalServerOptions(const std::vector<std::string>& args);

// "ADDRESS:PORT" or "[IPv6]:PORT" into the config; throws UsageError.
void parseListen(const std::string& text, SignalServerConfig& config);

std::string signalServerUsage();

}  // namespace ov
