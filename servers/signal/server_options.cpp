/*
 * Turns the arguments of orvane-signal into a SignalServerOptions and supplies the help text.
 * Options are taken one at a time in the order splitCommandLine yields them, and a bad value ends
 * the parse with an exception, so the caller never gets a half-filled result. A rule that spans
 * two options is checked after the loop, when both have been seen. The listen and the metrics
 * address share parseListen, which is told the option's name for its error message.
 */
#include "servers/signal/server_options.hpp"

#include <cstdint>

#include <boost/asio/ip/address.hpp>

#include "servers/signal/redis_cluster.hpp"

namespace ov {

void parseListen(const std::string& text, std::string& address, uint16_t& port,
                 const std::string& option) {
    // The last colon is the separator, so the colons of an IPv6 address stay in the host:
    // "[::]:8443" splits into "[::]" and "8443".
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        throw UsageError(option + " takes ADDRESS:PORT, not \"" + text + "\"");
    }
    std::string host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    address = host;
    // The range starts at 0, which asks the system for any free port when a socket is bound; 65536
    // is refused before it could wrap in a uint16_t.
    port = parseNumber<uint16_t>(text.substr(colon + 1), 0, 65535, "the port");
}

SignalServerOptions parseSignalServerOptions(const std::vector<std::string>& args) {
    SignalServerOptions options;
    // The list names the options that take a value. --help and --version are left out, which is
    // why "--cert -V" reads -V as the file name.
    for (const CommandLineOption& o : splitCommandLine(
             args, {"--listen", "--cert", "--key", "--max-per-source", "--max-connections",
                    "--metrics-listen", "--redis", "--log-format", "--trusted-proxy"})) {
        // Help and version only set a flag and the loop goes on, so a bad option beside them still
        // throws.
        if (o.name == "--help") {
            options.help = true;
        } else if (o.name == "--version") {
            options.version = true;
        } else if (o.name == "--listen") {
            parseListen(o.value, options.config);
        } else if (o.name == "--cert") {
            options.config.certFile = o.value;
        } else if (o.name == "--key") {
            options.config.keyFile = o.value;
        } else if (o.name == "--max-connections") {
            options.config.maxConnections =
                parseNumber<size_t>(o.value, 1, 10'000'000, "--max-connections");
            // Kept apart from the number, because the number alone cannot tell a given limit from
            // a default.
            options.maxConnectionsGiven = true;
        } else if (o.name == "--metrics-listen") {
            parseListen(o.value, options.config.metricsAddress, options.config.metricsPort,
                        "--metrics-listen");
        } else if (o.name == "--redis") {
            parseRedisUrl(o.value);  // checked now, used at start
            options.config.redisUrl = o.value;
        } else if (o.name == "--trusted-proxy") {
            boost::system::error_code ec;
            // The overload with an error code does not throw, so a failure can be reported as a
            // UsageError. Names are not resolved: "proxy.example" fails here.
            const auto address = boost::asio::ip::make_address(o.value, ec);
            if (ec) {
                throw UsageError("--trusted-proxy takes an IP address, not \"" + o.value + "\"");
            }
            // Stored in the library's own spelling, not the user's: "0:0:0:0:0:0:0:1" becomes
            // "::1".
            options.config.trustedProxy = address.to_string();
        } else if (o.name == "--log-format") {
            options.logFormat = parseLogFormat(o.value);
        } else {
            // Reached by --max-per-source, the one listed name without a branch above. A new name
            // in the list needs its own branch, or its value would end up here.
            options.config.maxConnectionsPerSource =
                parseNumber<size_t>(o.value, 1, 100000, "--max-per-source");
        }
    }
    // True when exactly one of the two is empty. Both or neither pass, in any order on the command
    // line.
    if (options.config.certFile.empty() != options.config.keyFile.empty()) {
        throw UsageError("--cert and --key go together");
    }
    return options;
}

// The defaults and limits in this text are typed by hand, so a change to one of them in the code
// must be repeated here.
std::string signalServerUsage() {
    return "Usage: orvane-signal [--listen ADDRESS:PORT] [--cert FILE --key FILE]\n"
           "                     [--max-per-source N] [--max-connections N]\n"
           "                     [--metrics-listen ADDRESS:PORT] [--redis URL]\n"
           "                     [--trusted-proxy ADDRESS] [--log-format text|json]\n"
           "\n"
           "The signaling server of Orvane Remote: hosts stay online under their host ID\n"
           "(/v1/host/<ID>, proven by signing a challenge), clients ask for a host by ID\n"
           "(/v1/client/<ID>) and exchange one offer and answer with it.\n"
           "\n"
           "  --listen ADDRESS:PORT  where to accept connections (default 127.0.0.1:8080;\n"
           "                         0.0.0.0:PORT or [::]:PORT for every interface)\n"
           "  --cert FILE            PEM certificate chain; with --key, serve wss:// (TLS)\n"
           "  --key FILE             PEM private key of the certificate\n"
           "  --max-per-source N     open connections allowed per remote address (default 32)\n"
           "  --max-connections N    open connections in all (default: the descriptor limit,\n"
           "                         raised to its hard limit at start, less 64)\n"
           "  --metrics-listen ADDRESS:PORT\n"
           "                         also serve GET /metrics and /healthz there (they are\n"
           "                         always served on the --listen address too)\n"
           "  --redis URL            redis://HOST[:PORT][/DB]: share hosts and offers with\n"
           "                         the other nodes using the same Redis\n"
           "  --trusted-proxy ADDRESS\n"
           "                         the load balancer in front: its connections count\n"
           "                         against the client address it puts last in\n"
           "                         X-Forwarded-For\n"
           "  --log-format FORMAT    text (default) or json: one JSON object a line\n"
           "  -h, --help             this text\n"
           "  -V, --version          the version and the commit it was built from\n"
           "\n"
           "Messages are limited to 16 KiB; more than 10 offers a minute for one host ID,\n"
           "or 3 from one address, are refused with \"rate-limited\". A client that sends\n"
           "no offer within 15 s is closed. One line is logged per host online/offline and\n"
           "per offer, at most 20 a minute per address. SIGINT or SIGTERM closes every\n"
           "connection and exits.\n";
}

}  // namespace ov
