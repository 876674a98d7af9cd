#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "app/linux/process_test_support.hpp"

#include "app/linux/host_program.hpp"
#include "app/linux/view_program.hpp"
#include "base/command_line.hpp"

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
    EXPECT_TRUE(o.shareClipboard);
    EXPECT_EQ(o.maxBitRate, 15'000'000);
    EXPECT_TRUE(o.acceptFiles);
    EXPECT_EQ(o.receiveDir, "/home/u/Downloads");
    env.xdgDownloadDir = "/data/incoming";
    EXPECT_EQ(parseHostProgramOptions({}, env).receiveDir, "/data/incoming");

    const HostProgramOptions lan = parseHostProgramOptions({}, HostEnvironment{});
    EXPECT_TRUE(lan.serverUrl.empty());  // no ORVANE_SERVER: LAN only
}

TEST(HostProgramOptions, EveryOption) {
    HostEnvironment env;
    env.server = "ws://ignored:1";
    const HostProgramOptions o = parseHostProgramOptions(
        {"--synthetic", "--server", "127.0.0.1:21116", "--port=9100", "--pin", "111222", "--key",
         "/tmp/k", "--no-control", "--no-clipboard", "--max-rate-mbit", "40"},
        env);
    EXPECT_TRUE(o.synthetic);
    EXPECT_EQ(o.serverUrl, "127.0.0.1:21116");
    EXPECT_EQ(o.port, 9100);
    EXPECT_EQ(o.pin, "111222");
    EXPECT_EQ(o.keyPath, "/tmp/k");
    EXPECT_FALSE(o.keyPathDefault);
    EXPECT_FALSE(o.allowControl);
    EXPECT_FALSE(o.shareClipboard);
    EXPECT_EQ(o.maxBitRate, 40'000'000);
    // An empty --server means LAN only, whatever the environment says.
    EXPECT_TRUE(parseHostProgramOptions({"--server", ""}, env).serverUrl.empty());
}

TEST(HostProgramOptions, FileOptions) {
    const HostProgramOptions o =
        parseHostProgramOptions({"--no-files", "--receive-dir", "/srv/in"}, HostEnvironment{});
    EXPECT_FALSE(o.acceptFiles);
    EXPECT_EQ(o.receiveDir, "/srv/in");
    EXPECT_TRUE(parseHostProgramOptions({}, HostEnvironment{}).receiveDir.empty());  // no HOME
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--receive-dir", ""}, {"--receive-dir"}, {"--no-files=0"}}) {
        SCOPED_TRACE(args.front());
        EXPECT_THROW(parseHostProgramOptions(args, HostEnvironment{}), ov::UsageError);
    }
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
    const ViewProgramOptions o = parseViewProgramOptions(
        {"--pin", "123456", "ABCDE-FGHJK", "--seconds", "15", "--snapshot", "s.png", "--loss",
         "2.5", "--headless", "--display", "16", "--no-clipboard"},
        "ws://127.0.0.1:8080");
    EXPECT_EQ(o.target, "ABCDE-FGHJK");
    EXPECT_EQ(o.pin, "123456");
    EXPECT_EQ(o.serverUrl, "ws://127.0.0.1:8080");
    EXPECT_EQ(o.seconds, 15);
    EXPECT_EQ(o.snapshot, "s.png");
    EXPECT_DOUBLE_EQ(o.lossPercent, 2.5);
    EXPECT_TRUE(o.headless);
    EXPECT_FALSE(o.shareClipboard);
    EXPECT_EQ(o.display, 15u);  // the host's 16th display

    const ViewProgramOptions plain =
        parseViewProgramOptions({"10.0.0.2", "--pin", "000123"}, nullptr);
    EXPECT_TRUE(plain.serverUrl.empty());
    EXPECT_EQ(plain.seconds, 0);
    EXPECT_FALSE(plain.headless);
    EXPECT_TRUE(plain.shareClipboard);
    EXPECT_FALSE(plain.display);
    EXPECT_EQ(parseViewProgramOptions({"h", "--pin", "000123", "--display", "1"}, nullptr).display,
              0u);
    EXPECT_TRUE(parseViewProgramOptions({"--help"}, nullptr).help);
}

TEST(ViewProgramOptions, FilesToSend) {
    const ViewProgramOptions plain =
        parseViewProgramOptions({"10.0.0.2", "--pin", "000123"}, nullptr);
    EXPECT_TRUE(plain.send.empty());
    EXPECT_FALSE(plain.exitAfterSend);
    const ViewProgramOptions sending = parseViewProgramOptions(
        {"10.0.0.2", "--pin", "000123", "--send", "a.pdf", "--exit-after-send", "--send=b c.txt"},
        nullptr);
    EXPECT_EQ(sending.send, (std::vector<std::string>{"a.pdf", "b c.txt"}));
    EXPECT_TRUE(sending.exitAfterSend);
    const std::vector<std::vector<std::string>> refused = {
        {"10.0.0.2", "--pin", "123456", "--send", ""},
        {"10.0.0.2", "--pin", "123456", "--exit-after-send"},  // nothing to send
        {"10.0.0.2", "--pin", "123456", "--send", "a", "--exit-after-send=1"},
    };
    for (const auto& args : refused) {
        SCOPED_TRACE(args.back());
        EXPECT_THROW(parseViewProgramOptions(args, nullptr), ov::UsageError);
    }
}

TEST(ProgramOptions, SoundIsOnUnlessNoAudio) {
    EXPECT_TRUE(parseHostProgramOptions({}, HostEnvironment{}).shareAudio);
    EXPECT_FALSE(parseHostProgramOptions({"--no-audio"}, HostEnvironment{}).shareAudio);
    EXPECT_THROW(parseHostProgramOptions({"--no-audio=1"}, HostEnvironment{}), ov::UsageError);
    EXPECT_TRUE(parseViewProgramOptions({"10.0.0.2", "--pin", "000123"}, nullptr).audio);
    EXPECT_FALSE(
        parseViewProgramOptions({"10.0.0.2", "--pin", "000123", "--no-audio"}, nullptr).audio);
    EXPECT_NE(hostProgramUsage().find("--no-audio"), std::string::npos);
    EXPECT_NE(viewProgramUsage().find("--no-audio"), std::string::npos);
}

TEST(ViewProgramOptions, Refused) {
    const std::vector<std::vector<std::string>> cases = {
        {"--pin", "123456"},                                 // no target
        {"a", "b", "--pin", "123456"},                       // two targets
        {"10.0.0.2"},                                        // no PIN
        {"10.0.0.2", "--pin", "123456", "--seconds", "0"},   // at least one second
        {"10.0.0.2", "--pin", "123456", "--loss", "-1"},     // a percentage
        {"10.0.0.2", "--pin", "123456", "--loss", "abc"},    //
        {"10.0.0.2", "--pin", "123456", "--headless=yes"},   // a flag takes no value
        {"10.0.0.2", "--pin", "123456", "--snapshot", ""},   //
        {"10.0.0.2", "--pin", "123456", "--display", "0"},   // displays count from 1
        {"10.0.0.2", "--pin", "123456", "--display", "17"},  // a host lists at most 16
        {"10.0.0.2", "--pin", "123456", "--display", "x"},   //
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.back());
        EXPECT_THROW(parseViewProgramOptions(args, nullptr), ov::UsageError);
    }
}

TEST(ProgramPin, SixDigitsFromTheOptionTheFileOrTheEnvironment) {
    programtest::TempFolder folder;
    const std::string file = folder.file("pin");
    std::ofstream(file) << "024680\n";
    const std::string crlf = folder.file("pin-crlf");
    std::ofstream(crlf) << "135791\r\n";
    struct Case {
        std::vector<std::string> args;
        const char* variable;
        std::string pin;
    };
    const Case cases[] = {
        {{"10.0.0.2", "--pin", "123456"}, "999999", "123456"},  // the option first
        {{"10.0.0.2", "--pin-file", file}, "999999", "024680"},
        {{"10.0.0.2", "--pin-file", crlf}, nullptr, "135791"},
        {{"10.0.0.2"}, "999999", "999999"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pin);
        EXPECT_EQ(parseViewProgramOptions(c.args, nullptr, c.variable).pin, c.pin);
        std::vector<std::string> hostArgs(c.args.begin() + 1, c.args.end());
        HostEnvironment env;
        env.pin = c.variable;
        EXPECT_EQ(parseHostProgramOptions(hostArgs, env).pin, c.pin);
    }
    // No PIN anywhere: the viewer needs one, the host draws one.
    EXPECT_THROW(parseViewProgramOptions({"10.0.0.2"}, nullptr, ""), ov::UsageError);
    EXPECT_TRUE(parseHostProgramOptions({}, HostEnvironment{}).pin.empty());
}

TEST(ProgramPin, AnythingButSixDigitsIsRefused) {
    programtest::TempFolder folder;
    const std::string shortFile = folder.file("short");
    std::ofstream(shortFile) << "12345\n";
    const std::string twoLines = folder.file("two-lines");
    std::ofstream(twoLines) << "123456\n654321\n";
    struct Case {
        std::vector<std::string> args;  // after the target
        const char* variable;
        std::string message;
    };
    const Case cases[] = {
        {{"--pin", "abc"}, nullptr, "--pin must be exactly six digits"},
        {{"--pin", "1"}, nullptr, "--pin must be exactly six digits"},
        {{"--pin", "1234567"}, nullptr, "--pin must be exactly six digits"},
        {{"--pin", "12345x"}, nullptr, "--pin must be exactly six digits"},
        {{"--pin", " 123456"}, nullptr, "--pin must be exactly six digits"},
        {{"--pin-file", shortFile},
         nullptr,
         "the PIN in " + shortFile + " must be exactly six digits"},
        {{"--pin-file", twoLines},
         nullptr,
         "the PIN in " + twoLines + " must be exactly six digits"},
        {{"--pin-file", folder.file("missing")},
         nullptr,
         "cannot read the --pin-file " + folder.file("missing")},
        {{"--pin", "123456", "--pin-file", shortFile},
         nullptr,
         "give --pin or --pin-file, not both"},
        {{}, "12ab56", "ORVANE_PIN must be exactly six digits"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> viewArgs{"10.0.0.2"};
        viewArgs.insert(viewArgs.end(), c.args.begin(), c.args.end());
        HostEnvironment env;
        env.pin = c.variable;
        for (const auto& parse : std::vector<std::function<void()>>{
                 [&] { parseViewProgramOptions(viewArgs, nullptr, c.variable); },
                 [&] { parseHostProgramOptions(c.args, env); }}) {
            try {
                parse();
                ADD_FAILURE() << "accepted";
            } catch (const ov::UsageError& e) {
                EXPECT_EQ(e.what(), c.message);
            }
        }
    }
}

}  // namespace
