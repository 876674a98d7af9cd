#include "servers/rendezvous/server_options.hpp"

#include <algorithm>
#include <cstdint>
#include <thread>

#include "net/endpoint_text.hpp"

namespace ov {

namespace {

constexpr unsigned kMaxThreads = 64;
constexpr unsigned kDefaultMaxThreads = 4;  // without --threads: the cores, up to this many

unsigned defaultThreads() {
#ifdef _WIN32
    return 1;  // Winsock cannot spread one port over several sockets
#else
    return std::clamp(std::thread::hardware_concurrency(), 1u, kDefaultMaxThreads);
#endif
}

uint32_t parseAddress(const std::string& text) {
    // The endpoint parser, given a port, reads the dotted address by the same rules.
    const auto endpoint = parseEndpoint(text + ":0");
    if (text.find(':') != std::string::npos || !endpoint) {
        throw UsageError("--bind takes an IPv4 address such as 0.0.0.0, not \"" + text + "\"");
    }
    return endpoint->address;
}

}  // namespace

RendezvousServerOptions parseRendezvousServerOptions(const std::vector<std::string>& args) {
    RendezvousServerOptions options;
    options.config.threads = defaultThreads();
    for (const CommandLineOption& o :
         splitCommandLine(args, {"--port", "--stun-port", "--bind", "--metrics-listen",
                                 "--log-format", "--threads"})) {
        if (o.name == "--help") {
            options.help = true;
        } else if (o.name == "--version") {
            options.version = true;
        } else if (o.name == "--port") {
            options.config.listen.port = parseNumber<uint16_t>(o.value, 0, 65535, o.name);
        } else if (o.name == "--stun-port") {
            const auto port = parseNumber<uint16_t>(o.value, 0, 65535, o.name);
            options.config.stunPort = port != 0 ? std::optional<uint16_t>(port) : std::nullopt;
        } else if (o.name == "--metrics-listen") {
#ifdef _WIN32
            throw UsageError("--metrics-listen is for the Linux build only");
#else
            const auto endpoint = parseEndpoint(o.value);
            if (!endpoint) {
                throw UsageError("--metrics-listen takes an IPv4 ADDRESS:PORT, not \"" + o.value +
                                 "\"");
            }
            options.metricsAddress = formatEndpoint(*endpoint);
            options.metricsAddress.resize(options.metricsAddress.rfind(':'));
            options.metricsPort = endpoint->port;
#endif
        } else if (o.name == "--threads") {
            options.config.threads = parseNumber<unsigned>(o.value, 1, kMaxThreads, o.name);
#ifdef _WIN32
            if (options.config.threads > 1) {
                throw UsageError("--threads above 1 is for the Linux build only");
            }
#endif
        } else if (o.name == "--log-format") {
            options.logFormat = parseLogFormat(o.value);
        } else {
            options.config.listen.address = parseAddress(o.value);
        }
    }
    if (options.config.stunPort == options.config.listen.port && options.config.listen.port != 0) {
        throw UsageError("--port and --stun-port must differ");
    }
    return options;
}

std::string rendezvousServerUsage() {
    return "Usage: orvane-rendezvous [--port N] [--stun-port N] [--bind ADDRESS] [--threads N]\n"
           "\n"
           "The UDP rendezvous server of Orvane Remote: hosts register under their host ID\n"
           "(signed with their identity key), clients ask for a host by ID, both are\n"
           "introduced to each other's endpoints to punch through their NATs, and datagrams\n"
           "are relayed between the two when no direct path works. A STUN binding responder\n"
           "(RFC 5389) on a second port tells each side its public endpoint.\n"
           "\n"
           "  --port N          UDP port of the rendezvous protocol (default 21116)\n"
           "  --stun-port N     UDP port of the STUN responder (default 3478; 0 turns it off)\n"
           "  --bind ADDRESS    IPv4 address to listen on (default 0.0.0.0, every interface)\n"
           "  --metrics-listen ADDRESS:PORT\n"
           "                    serve GET /metrics and /healthz over HTTP there (Linux)\n"
           "  --threads N       worker threads on the rendezvous port, 1 to 64 (default: the\n"
           "                    cores, at most 4; Linux only above 1)\n"
           "  --log-format F    text (default) or json: one JSON object a line\n"
           "  -h, --help        this text\n"
           "  -V, --version     the version and the commit it was built from\n"
           "\n"
           "A registration lasts 30 s after the host's last valid one; a relay pair ends\n"
           "after 60 s of silence. Requests are limited per source address, and the tables of\n"
           "registrations and relay pairs have fixed caps. One line is logged per\n"
           "registration, introduction and relay start. SIGINT or SIGTERM stops the server.\n";
}

}  // namespace ov
