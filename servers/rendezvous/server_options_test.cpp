#include "servers/rendezvous/server_options.hpp"

#include <gtest/gtest.h>

namespace ov {
namespace {

RendezvousServerOptions parse(std::vector<std::string> args) {
    return parseRendezvousServerOptions(args);
}

std::string usageError(std::vector<std::string> args) {
    try {
        parse(args);
    } catch (const UsageError& e) {
        return e.what();
    }
    return "";
}

TEST(RendezvousServerOptions, Defaults) {
    const auto o = parse({});
    EXPECT_EQ(o.config.listen, (Endpoint{0, 21116}));
    EXPECT_EQ(o.config.stunPort, 3478);
    EXPECT_FALSE(o.help);
}

TEST(RendezvousServerOptions, EachOptionInBothForms) {
    const auto spaced = parse({"--port", "4000", "--stun-port", "4001", "--bind", "127.0.0.1"});
    EXPECT_EQ(spaced.config.listen, (Endpoint{0x7F000001, 4000}));
    EXPECT_EQ(spaced.config.stunPort, 4001);
    const auto joined = parse({"--port=4000", "--stun-port=4001", "--bind=127.0.0.1"});
    EXPECT_EQ(joined.config.listen, spaced.config.listen);
    EXPECT_EQ(joined.config.stunPort, spaced.config.stunPort);
    EXPECT_TRUE(parse({"--help"}).help);
    EXPECT_TRUE(parse({"-h"}).help);
}

TEST(RendezvousServerOptions, ThreadsDefaultToTheCoresUpToFour) {
    const unsigned threads = parse({}).config.threads;
    EXPECT_GE(threads, 1u);
    EXPECT_LE(threads, 4u);
#ifndef _WIN32
    EXPECT_EQ(parse({"--threads", "3"}).config.threads, 3u);
    EXPECT_EQ(parse({"--threads=64"}).config.threads, 64u);
#endif
}

TEST(RendezvousServerOptions, StunPortZeroTurnsTheResponderOff) {
    EXPECT_EQ(parse({"--stun-port", "0"}).config.stunPort, std::nullopt);
    EXPECT_EQ(parse({"--port", "0", "--stun-port", "0"}).config.listen.port, 0);
}

TEST(RendezvousServerOptions, UnusableCommandLines) {
    const struct {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{"--verbose"}, "unknown option \"--verbose\""},
        {{"--port"}, "--port needs a value"},
        {{"--port", "65536"}, "--port must be a number from 0 to 65535, not \"65536\""},
        {{"--port", "-1"}, "--port must be a number from 0 to 65535, not \"-1\""},
        {{"--stun-port=12a"}, "--stun-port must be a number from 0 to 65535, not \"12a\""},
        {{"--port="}, "--port must be a number from 0 to 65535, not \"\""},
        {{"--bind", "localhost"},
         "--bind takes an IPv4 address such as 0.0.0.0, not \"localhost\""},
        {{"--bind", "10.0.0.1:80"},
         "--bind takes an IPv4 address such as 0.0.0.0, not \"10.0.0.1:80\""},
        {{"--bind", "10.0.0.256"},
         "--bind takes an IPv4 address such as 0.0.0.0, not \"10.0.0.256\""},
        {{"--port", "3478"}, "--port and --stun-port must differ"},
        {{"--threads", "0"}, "--threads must be a number from 1 to 64, not \"0\""},
        {{"--threads", "65"}, "--threads must be a number from 1 to 64, not \"65\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(usageError(c.args), c.error) << c.args[0];
    }
}

}  // namespace
}  // namespace ov
