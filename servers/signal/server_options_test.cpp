/*
 * Runs the command-line parser on argument lists without a program name and compares the resulting
 * fields, or expects a UsageError. The file names are made up, as the parser only stores them. The
 * help text is searched for the option names as well.
 */
#include "servers/signal/server_options.hpp"

#include <gtest/gtest.h>

namespace ov {
namespace {

TEST(SignalServerOptions, Defaults) {
    SignalServerOptions o = parseSignalServerOptions({});
    EXPECT_EQ(o.config.address, "127.0.0.1");
    EXPECT_EQ(o.config.port, 8080);
    EXPECT_TRUE(o.config.certFile.empty());
    EXPECT_EQ(o.config.maxConnectionsPerSource, kDefaultConnectionsPerSource);
    EXPECT_EQ(o.config.maxMessageSize, 16u * 1024);
    EXPECT_FALSE(o.help);
}

// Mixes "--cert=c.pem" with "--key k.pem", so both ways of attaching a value are covered.
TEST(SignalServerOptions, EveryOption) {
    SignalServerOptions o = parseSignalServerOptions(
        {"--listen", "0.0.0.0:443", "--cert=c.pem", "--key", "k.pem", "--max-per-source", "5"});
    EXPECT_EQ(o.config.address, "0.0.0.0");
    EXPECT_EQ(o.config.port, 443);
    EXPECT_EQ(o.config.certFile, "c.pem");
    EXPECT_EQ(o.config.keyFile, "k.pem");
    EXPECT_EQ(o.config.maxConnectionsPerSource, 5u);
    EXPECT_TRUE(parseSignalServerOptions({"-h"}).help);
    EXPECT_TRUE(parseSignalServerOptions({"-V"}).version);
    // A value that looks like the flag is still the value.
    const SignalServerOptions odd = parseSignalServerOptions({"--cert", "-V", "--key=--version"});
    EXPECT_FALSE(odd.version);
    EXPECT_EQ(odd.config.certFile, "-V");
    EXPECT_EQ(odd.config.keyFile, "--version");
}

TEST(SignalServerOptions, OperatorOptions) {
    SignalServerOptions o = parseSignalServerOptions(
        {"--max-connections", "5000", "--metrics-listen", "127.0.0.1:9100", "--redis",
         "redis://10.0.0.5:6380/2", "--trusted-proxy", "10.0.0.9", "--log-format", "json"});
    EXPECT_EQ(o.config.maxConnections, 5000u);
    EXPECT_TRUE(o.maxConnectionsGiven);
    EXPECT_EQ(o.config.metricsAddress, "127.0.0.1");
    EXPECT_EQ(o.config.metricsPort, 9100);
    EXPECT_EQ(o.config.redisUrl, "redis://10.0.0.5:6380/2");
    EXPECT_EQ(o.config.trustedProxy, "10.0.0.9");
    EXPECT_EQ(o.logFormat, LogFormat::Json);
    // An empty command line shows the other side of each check: the flag stays false and the URL
    // empty unless asked for.
    SignalServerOptions d = parseSignalServerOptions({});
    EXPECT_FALSE(d.maxConnectionsGiven);
    EXPECT_TRUE(d.config.redisUrl.empty());
    EXPECT_EQ(d.logFormat, LogFormat::Text);
}

// Covers the split at the last colon and the removal of the brackets: "[::]:8443" must give "::"
// and 8443.
TEST(SignalServerOptions, Ipv6Listen) {
    SignalServerOptions o = parseSignalServerOptions({"--listen=[::]:8443"});
    EXPECT_EQ(o.config.address, "::");
    EXPECT_EQ(o.config.port, 8443);
}

TEST(SignalServerOptions, BadUsage) {
    const std::vector<std::vector<std::string>> cases = {
        {"--listen"},
        {"--listen", "8080"},
        {"--listen", ":8080"},
        {"--listen", "1.2.3.4:"},
        {"--listen", "1.2.3.4:65536"},
        {"--listen", "1.2.3.4:80x"},
        {"--cert", "c.pem"},
        {"--key", "k.pem"},
        {"--max-per-source", "0"},
        {"--max-connections", "0"},
        {"--metrics-listen", "9100"},
        {"--redis", "http://x:6379"},
        {"--trusted-proxy", "proxy.example"},
        {"--log-format", "xml"},
        {"--verbose"},
        {"extra"},
    };
    for (const auto& args : cases) {
        // The label is the first argument, so the failing --listen rows print alike; a row must
        // not be empty, or args[0] would be out of range.
        EXPECT_THROW(parseSignalServerOptions(args), UsageError) << args[0];
    }
}

// This list is separate from the parser's, so a new option must be added here too before its help
// is checked.
TEST(SignalServerOptions, UsageNamesEveryOption) {
    const std::string usage = signalServerUsage();
    for (const char* option :
         {"--listen", "--cert", "--key", "--max-per-source", "--max-connections",
          "--metrics-listen", "--redis", "--trusted-proxy", "--log-format", "--help"}) {
        EXPECT_NE(usage.find(option), std::string::npos) << option;
    }
}

}  // namespace
}  // namespace ov
