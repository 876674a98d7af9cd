#pragma once
// The command line of orvane-signal.

#include <string>
#include <vector>

#include "base/command_line.hpp"
#include "servers/common/log_line.hpp"
#include "servers/signal/signal_server.hpp"

namespace ov {

struct SignalServerOptions {
    SignalServerConfig config;
    LogFormat logFormat = LogFormat::Text;
    bool maxConnectionsGiven = false;  // else the descriptor limit sets it
    bool help = false;
    bool version = false;
};

// The arguments after the program name. Throws UsageError with a one-line message.
SignalServerOptions parseSignalServerOptions(const std::vector<std::string>& args);

// "ADDRESS:PORT" or "[IPv6]:PORT" into address and port; throws UsageError naming option.
void parseListen(const std::string& text, std::string& address, uint16_t& port,
                 const std::string& option = "--listen");
inline void parseListen(const std::string& text, SignalServerConfig& config) {
    parseListen(text, config.address, config.port);
}

std::string signalServerUsage();

}  // namespace ov
