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

#include "net/endpoint_text.hpp"
#include "servers/common/log_line.hpp"
#include "base/program_version.hpp"
#ifndef _WIN32
#include "servers/common/linux/metrics_http_server.hpp"
#endif
#include "servers/rendezvous/rendezvous_server.hpp"
#include "servers/rendezvous/server_options.hpp"

namespace {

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
    if (options.version) {
        std::fputs(ov::versionText("orvane-rendezvous").c_str(), stdout);
        return 0;
    }
    const ov::LogFormat format = options.logFormat;
    auto log = [format](const std::string& line) { ov::printLogLine(line, format); };
    options.config.log = log;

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
    metrics.reset();
#endif
    server->stop();
    server.reset();
    log("stopped");
    return 0;
}
