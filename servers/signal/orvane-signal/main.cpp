// orvane-signal: parses the command line, runs the server until SIGINT or SIGTERM.

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "servers/common/log_line.hpp"
#include "base/program_version.hpp"
#include "servers/signal/descriptor_limit.hpp"
#include "servers/signal/server_options.hpp"
#include "servers/signal/signal_server.hpp"

int main(int argc, char** argv) {
    ov::SignalServerOptions options;
    try {
        options = ov::parseSignalServerOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const ov::UsageError& e) {
        std::fprintf(stderr, "orvane-signal: %s\n\n%s", e.what(), ov::signalServerUsage().c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(ov::signalServerUsage().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::fputs(ov::versionText("orvane-signal").c_str(), stdout);
        return 0;
    }
    const ov::LogFormat format = options.logFormat;
    auto log = [format](const std::string& line) { ov::printLogLine(line, format); };
    options.config.log = log;
    // Every connection holds a descriptor: take all the system allows, and refuse connections
    // cleanly a little before it runs out instead of failing accept() in a loop.
    const size_t descriptors = ov::raiseDescriptorLimit();
    if (!options.maxConnectionsGiven) {
        options.config.maxConnections = descriptors > 2 * ov::kDescriptorReserve
                                            ? descriptors - ov::kDescriptorReserve
                                            : descriptors / 2;
    }

    boost::asio::io_context io(1);
    std::optional<ov::SignalServer> server;
    try {
        server.emplace(io, options.config);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orvane-signal: %s\n", e.what());
        return 1;
    }
    const std::string& address = options.config.address;
    const std::string shown =
        address.find(':') != std::string::npos ? "[" + address + "]" : address;
    std::string listening = std::string("listening on ") + (server->secure() ? "wss://" : "ws://") +
                            shown + ":" + std::to_string(server->port());
    if (server->metricsPort() != 0) {
        listening += ", metrics on " + options.config.metricsAddress + ":" +
                     std::to_string(server->metricsPort());
    }
    log(listening + " (at most " + std::to_string(options.config.maxConnections) + " connections)");

    boost::asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&](const boost::system::error_code& ec, int) {
        if (ec) {
            return;
        }
        log("shutting down");
        // A second signal now ends the process at once.
        boost::system::error_code ignored;
        signals.clear(ignored);
        server->stop();
    });
    io.run();
    log("stopped");
    return 0;
}
