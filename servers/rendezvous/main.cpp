// orvane-rendezvous: parses the command line, runs the server until SIGINT or SIGTERM.

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/endpoint.hpp"
#include "servers/common/log_line.hpp"
#include "servers/rendezvous/rendezvous_server.hpp"
#include "servers/rendezvous/server_options.hpp"

namespace {

// Roughly the longest that a signal waits before the loop in main notices it.
constexpr auto kSignalPoll = std::chrono::milliseconds(100);

// Set by the signal handler; a lock-free atomic is all a handler may touch.
std::atomic<int> gSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void onSignal(int signal) {
    gSignal.store(signal);
}

}  // namespace

int main(int argc, char** argv) {
    ov::RendezvousServerOptions options;
    try {
        options = ov::parseRendezvousServerOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const ov::UsageError& e) {
        std::fprintf(stderr, "orvane-rendezvous: %s\n\n%s", e.what(),
                     ov::rendezvousServerUsage().c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(ov::rendezvousServerUsage().c_str(), stdout);
        return 0;
    }
    options.config.log = [](const std::string& line) { ov::printLogLine(line); };

    // Installed before the server starts, so a signal during start-up is remembered and ends the
    // loop below at its first check.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    // Optional so that it can be built inside the try block, outlive it, and be destroyed at a
    // chosen point below.
    std::optional<ov::RendezvousServer> server;
    try {
        server.emplace(options.config);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orvane-rendezvous: %s\n", e.what());
        return 1;
    }
    const uint32_t address = options.config.listen.address;
    // The ports are asked of the server, not taken from the options; a STUN port of 0 is shown as
    // off.
    ov::printLogLine("listening on " + ov::formatEndpoint({address, server->port()}) +
                     (server->stunPort() != 0
                          ? ", STUN on " + ov::formatEndpoint({address, server->stunPort()})
                          : ", STUN off"));

    // The handler only stores a number, so logging and stopping happen here on the main thread,
    // outside signal context.
    while (gSignal.load() == 0) {
        std::this_thread::sleep_for(kSignalPoll);
    }
    ov::printLogLine("shutting down");
    server->stop();
    // Destroyed before the last line is logged, so "stopped" also means that the destructor has
    // finished.
    server.reset();
    ov::printLogLine("stopped");
    return 0;
}
