// orvane-rendezvous: parses the command line, runs the server until SIGINT or SIGTERM.

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <thread>

#include "net/endpoint_text.hpp"
#include "servers/common/program_start.hpp"
#ifndef _WIN32
#include "servers/common/linux/metrics_http_server.hpp"
#endif
#include "servers/rendezvous/rendezvous_server.hpp"
#include "servers/rendezvous/server_options.hpp"

namespace {

// Bounds, roughly, the delay between a signal and the start of the shutdown.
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
    // Besides parsing, this call sets options.config.log, so the copy of log below has to come
    // after it. A value in done is the exit code: 0 after help or version, 2 after a usage error.
    if (const auto done = ov::startServerProgram("orvane-rendezvous", argc, argv,
                                                 ov::parseRendezvousServerOptions,
                                                 ov::rendezvousServerUsage(), options))
        return *done;
    const auto log = options.config.log;

    // From here a signal no longer kills the process: one that comes during start-up is stored and
    // read by the loop below.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::optional<ov::RendezvousServer> server;
    try {
        server.emplace(options.config);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orvane-rendezvous: %s\n", e.what());
        return 1;
    }
#ifndef _WIN32
    // Declared after server, so a return destroys it first; its page callback holds server by
    // reference and dereferences it.
    std::optional<ov::MetricsHttpServer> metrics;
    if (!options.metricsAddress.empty()) {
        try {
            metrics.emplace(ov::MetricsHttpServerConfig{options.metricsAddress, options.metricsPort,
                                                        [&] { return server->metricsText(); },
                                                        log});
        } catch (const std::exception& e) {
            std::fprintf(stderr, "orvane-rendezvous: %s\n", e.what());
            return 1;
        }
        // Logged before the "listening on" line; the program's test reads the two in this order.
        log("metrics on http://" + options.metricsAddress + ":" + std::to_string(metrics->port()) +
            "/metrics");
    }
#endif
    const uint32_t address = options.config.listen.address;
    log("listening on " + ov::formatEndpoint({address, server->port()}) +
        (server->stunPort() != 0 ? ", STUN on " + ov::formatEndpoint({address, server->stunPort()})
                                 : ", STUN off"));

    while (gSignal.load() == 0) {
        std::this_thread::sleep_for(kSignalPoll);
    }
    log("shutting down");
#ifndef _WIN32
    // Has to go before the server: a page requested after server.reset() would make the callback
    // dereference an empty optional.
    metrics.reset();
#endif
    server->stop();
    // Reset explicitly so that "stopped" is logged only once the destructor is through.
    server.reset();
    log("stopped");
    return 0;
}
