#include "servers/signal/server_options.hpp"

#include <cstdint>

namespace ov {

void parseListen(const std::string& text, SignalServerConfig& config) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        throw UsageError("--listen takes ADDRESS:PORT, not \"" + text + "\"");
    }
    std::string address = text.substr(0, colon);
    if (address.size() >= 2 && address.front() == '[' && address.back() == ']') {
        address = address.substr(1, address.size() - 2);
    }
    config.address = address;
    config.port = parseNumber<uint16_t>(text.substr(colon + 1), 0, 65535, "the port");
}

SignalServerOptions parseSignalServerOptions(const std::vector<std::string>& args) {
    SignalServerOptions options;
    for (const CommandLineOption& o :
         splitCommandLine(args, {"--listen", "--cert", "--key", "--max-per-source"})) {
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
        } else {
            options.config.maxConnectionsPerSource =
                parseNumber<size_t>(o.value, 1, 100000, "--max-per-source");
        }
    }
    if (options.config.certFile.empty() != options.config.keyFile.empty()) {
        throw UsageError("--cert and --key go together");
    }
    return options;
}

std::string signalServerUsage() {
    return "Usage: orvane-signal [--listen ADDRESS:PORT] [--cert FILE --key FILE]\n"
           "                     [--max-per-source N]\n"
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
           "  -h, --help             this text\n"
           "  -V, --version          the version and the commit it was built from\n"
           "\n"
           "Messages are limited to 16 KiB; more than 10 offers a minute for one host ID\n"
           "are refused with \"rate-limited\". One line is logged per host online/offline\n"
           "and per offer. SIGINT or SIGTERM closes every connection and exits.\n";
}

}  // namespace ov
