// orvane-signal: parses the command line, runs the server until SIGINT or SIGTERM.

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "servers/common/program_start.hpp"
#include "servers/signal/descriptor_limit.hpp"
#include "servers/signal/server_options.hpp"
#include "servers/signal/signal_server.hpp"

int main(int argc, char** argv) {
    ov::SignalServerOptions options;
    if (const auto done =
            ov::startServerProgram("orvane-signal", argc, argv, ov::parseSignalServerOptions,
                                   ov::signalServerUsage(), options))
        return *done;
    const auto log = options.config.log;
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
