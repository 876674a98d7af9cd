#include <gtest/gtest.h>

#include "app/linux/host_program.hpp"
#include "app/linux/view_program.hpp"
#include "servers/common/command_line.hpp"

namespace {

TEST(HostProgramOptions, DefaultsComeFromTheEnvironment) {
    HostEnvironment env;
    env.server = "ws://127.0.0.1:8080";
    env.xdgConfigHome = "/cfg";
    env.home = "/home/u";
    const HostProgramOptions o = parseHostProgramOptions({}, env);
    EXPECT_FALSE(o.synthetic);
    EXPECT_EQ(o.serverUrl, "ws://127.0.0.1:8080");
    EXPECT_EQ(o.port, 9000);
    EXPECT_TRUE(o.pin.empty());
    EXPECT_EQ(o.keyPath, "/cfg/orvane/host-identity.key");
    EXPECT_TRUE(o.keyPathDefault);
    EXPECT_TRUE(o.allowControl);
    EXPECT_EQ(o.maxBitRate, 15'000'000);

    const HostProgramOptions lan = parseHostProgramOptions({}, HostEnvironment{});
    EXPECT_TRUE(lan.serverUrl.empty());  // no ORVANE_SERVER: LAN only
}

TEST(HostProgramOptions, EveryOption) {
    HostEnvironment env;
    env.server = "ws://ignored:1";
    const HostProgramOptions o = parseHostProgramOptions(
        {"--synthetic", "--server", "127.0.0.1:21116", "--port=9100", "--pin", "111222", "--key",
         "/tmp/k", "--no-control", "--max-rate-mbit", "40"},
        env);
    EXPECT_TRUE(o.synthetic);
    EXPECT_EQ(o.serverUrl, "127.0.0.1:21116");
    EXPECT_EQ(o.port, 9100);
    EXPECT_EQ(o.pin, "111222");
    EXPECT_EQ(o.keyPath, "/tmp/k");
    EXPECT_FALSE(o.keyPathDefault);
    EXPECT_FALSE(o.allowControl);
    EXPECT_EQ(o.maxBitRate, 40'000'000);
    // An empty --server means LAN only, whatever the environment says.
    EXPECT_TRUE(parseHostProgramOptions({"--server", ""}, env).serverUrl.empty());
}

TEST(HostProgramOptions, Refused) {
    const std::vector<std::vector<std::string>> cases = {
        {"--port", "0"},
        {"--port", "65536"},
        {"--port"},
        {"--pin", ""},
        {"--key", ""},
        {"--synthetic=1"},
        {"--unknown"},
        {"stray"},
        {"--max-rate-mbit", "0"},
        {"--max-rate-mbit", "101"},
        {"--max-rate-mbit", "2.5"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.front());
        EXPECT_THROW(parseHostProgramOptions(args, HostEnvironment{}), ov::UsageError);
    }
}

TEST(HostProgramOptions, DefaultKeyPath) {
    struct Case {
        const char* xdg;
        const char* home;
        std::string expected;
    };
    const Case cases[] = {
        {"/x", "/h", "/x/orvane/host-identity.key"},
        {"", "/h", "/h/.config/orvane/host-identity.key"},  // empty counts as unset
        {nullptr, "/h", "/h/.config/orvane/host-identity.key"},
        {nullptr, nullptr, ""},
    };
    for (const Case& c : cases) {
        HostEnvironment env;
        env.xdgConfigHome = c.xdg;
        env.home = c.home;
        EXPECT_EQ(defaultHostKeyPath(env), c.expected);
    }
}

TEST(HostProgramOptions, IdentityLine) {
    EXPECT_EQ(hostIdentityLine("ABCDEFGHJK", "012345", 9000),
              "Host ID ABCDE-FGHJK   PIN 012345   (UDP port 9000)");
}

TEST(ViewProgramOptions, TargetPinAndOptions) {
    const ViewProgramOptions o =
        parseViewProgramOptions({"--pin", "123456", "ABCDE-FGHJK", "--seconds", "15", "--snapshot",
                                 "s.png", "--loss", "2.5", "--headless"},
                                "ws://127.0.0.1:8080");
    EXPECT_EQ(o.target, "ABCDE-FGHJK");
    EXPECT_EQ(o.pin, "123456");
    EXPECT_EQ(o.serverUrl, "ws://127.0.0.1:8080");
    EXPECT_EQ(o.seconds, 15);
    EXPECT_EQ(o.snapshot, "s.png");
    EXPECT_DOUBLE_EQ(o.lossPercent, 2.5);
    EXPECT_TRUE(o.headless);

    const ViewProgramOptions plain = parseViewProgramOptions({"10.0.0.2", "--pin", "1"}, nullptr);
    EXPECT_TRUE(plain.serverUrl.empty());
    EXPECT_EQ(plain.seconds, 0);
    EXPECT_FALSE(plain.headless);
    EXPECT_TRUE(parseViewProgramOptions({"--help"}, nullptr).help);
}

TEST(ViewProgramOptions, Refused) {
    const std::vector<std::vector<std::string>> cases = {
        {"--pin", "1"},                                // no target
        {"a", "b", "--pin", "1"},                      // two targets
        {"10.0.0.2"},                                  // no PIN
        {"10.0.0.2", "--pin", "1", "--seconds", "0"},  // at least one second
        {"10.0.0.2", "--pin", "1", "--loss", "-1"},    // a percentage
        {"10.0.0.2", "--pin", "1", "--loss", "abc"},   //
        {"10.0.0.2", "--pin", "1", "--headless=yes"},  // a flag takes no value
        {"10.0.0.2", "--pin", "1", "--snapshot", ""},  //
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.back());
        EXPECT_THROW(parseViewProgramOptions(args, nullptr), ov::UsageError);
    }
}

}  // namespace
