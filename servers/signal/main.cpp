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
#include "servers/common/program_version.hpp"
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
    options.config.log = ov::printLogLine;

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
    ov::printLogLine(std::string("listening on ") + (server->secure() ? "wss://" : "ws://") +
                     shown + ":" + std::to_string(server->port()));

    boost::asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&](const boost::system::error_code& ec, int) {
        if (ec) {
            return;
        }
        ov::printLogLine("shutting down");
        // A second signal now ends the process at once.
        boost::system::error_code ignored;
        signals.clear(ignored);
        server->stop();
    });
    io.run();
    ov::printLogLine("stopped");
    return 0;
}
