// The Linux programs end to end: orvane-host --synthetic and orvane-view --headless as
// processes over loopback, by LAN address and by host ID through the signaling server (with
// the rendezvous server's STUN responder) and through the rendezvous server.

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "app/linux/pattern_check.hpp"
#include "app/linux/png_file.hpp"
#include "app/linux/process_test_support.hpp"
#include "ov_build_version.h"

namespace {

using programtest::Process;
using programtest::TempFolder;

constexpr const char* kPin = "731942";
// Sets the viewer's --seconds, how long runViewer waits and how many statistics lines
// expectFullSession asks for, so a change here moves all three together.
constexpr int kViewSeconds = 8;
// Compared with the median of the rates shown each second, not with the slowest one.
constexpr int kMinFps = 55;
// The pattern's luma survives the codec to within this mean error; a wrong frame is far off.
constexpr double kMaxLumaError = 3.0;

// Filled by startServers. A test that connects by LAN address leaves it as it is, with null
// processes and ports of 0.
struct Servers {
    std::unique_ptr<Process> signal;
    std::unique_ptr<Process> rendezvous;
    uint16_t signalPort = 0;
    uint16_t rendezvousPort = 0;
    uint16_t stunPort = 0;
};

// The steps build on each other: startServers if the test needs them, then startHost, which picks
// the port, then runViewer, then expectFullSession on the viewer's output and snapshot. The
// members are destroyed in reverse order, so the viewer and the host go before the servers, and
// the folder last.
class ProgramsTest : public ::testing::Test {
  protected:
    void startServers() {
        servers.signalPort = programtest::freePort(SOCK_STREAM);
        servers.rendezvousPort = programtest::freePort(SOCK_DGRAM);
        // Neither UDP port is in use yet, so freePort may name the same one twice; ask again until
        // they differ. The signaling port is TCP, whose numbers are separate from UDP's, and needs
        // no such check.
        do {
            servers.stunPort = programtest::freePort(SOCK_DGRAM);
        } while (servers.stunPort == servers.rendezvousPort);
        servers.signal = std::make_unique<Process>(
            OV_SIGNAL_PROGRAM,
            std::vector<std::string>{"--listen", "127.0.0.1:" + std::to_string(servers.signalPort)},
            folder.path(), "signal");
        servers.rendezvous = std::make_unique<Process>(
            OV_RENDEZVOUS_PROGRAM,
            std::vector<std::string>{"--bind", "127.0.0.1", "--port",
                                     std::to_string(servers.rendezvousPort), "--stun-port",
                                     std::to_string(servers.stunPort)},
            folder.path(), "rendezvous");
        // Both servers are started before either is waited for, so they come up side by side. A
        // host started before they listen might not get registered.
        ASSERT_TRUE(waitForText(*servers.signal, "listening on")) << servers.signal->output();
        ASSERT_TRUE(waitForText(*servers.rendezvous, "listening on"))
            << servers.rendezvous->output();
    }

    // Starts the host and returns its host ID (display form) once it is reachable.
    std::string startHost(const std::string& server) {
        hostPort = programtest::freePort(SOCK_DGRAM);
        // An empty server adds no --server option, and the host then has to report that it runs on
        // the LAN only.
        std::vector<std::string> args{"--synthetic", "--port", std::to_string(hostPort), "--pin",
                                      kPin,          "--key",  folder.file("host.key")};
        if (!server.empty()) {
            args.push_back("--server");
            args.push_back(server);
        }
        host = std::make_unique<Process>(
            OV_HOST_PROGRAM, args, folder.path(), "host",
            std::map<std::string, std::string>{
                {"ORVANE_STUN", "127.0.0.1:" + std::to_string(servers.stunPort)},
                {"ORVANE_SERVER", ""},
                {"DISPLAY", ""}});
        const std::optional<std::string> idLine = host->waitForLine("Host ID ");
        EXPECT_TRUE(idLine) << host->output();
        // An empty ID tells the caller that the host did not come up; the tests that need the ID
        // assert that it is not empty before they start a viewer.
        if (!idLine)
            return {};
        // The match keeps iterators into the line, so it must not outlive idLine; both are locals
        // of this function.
        std::smatch m;
        // Matches the whole line, such as "Host ID 7K2QF-9M4XA   PIN 731942   (UDP port 40123)".
        // The brackets of the port are escaped, so the ID is the only group.
        const std::regex form("^Host ID ([0-9A-Z]{5}-[0-9A-Z]{5})   PIN " + std::string(kPin) +
                              "   \\(UDP port " + std::to_string(hostPort) + "\\)$");
        EXPECT_TRUE(std::regex_match(*idLine, m, form)) << *idLine;
        // The ID is printed before the host can be reached by it, so wait for the status too. The
        // text differs with and without a server.
        const std::string status = server.empty() ? "Offline: LAN only (LAN/IP still works)"
                                                  : "Ready: waiting for a connection";
        EXPECT_TRUE(host->waitForLine(status)) << host->output();
        // A failed match leaves m empty, and the result is then an empty string instead of a read
        // past its groups.
        return m.size() > 1 ? m[1].str() : std::string();
    }

    // Runs the viewer to its end; its exit code.
    int runViewer(const std::string& target, const std::vector<std::string>& extra) {
        std::vector<std::string> args{target,       "--pin",     kPin,
                                      "--headless", "--seconds", std::to_string(kViewSeconds)};
        // The extra options follow the common ones; the tests use them for --server and
        // --snapshot.
        args.insert(args.end(), extra.begin(), extra.end());
        viewer = std::make_unique<Process>(
            OV_VIEW_PROGRAM, args, folder.path(), "view",
            std::map<std::string, std::string>{{"ORVANE_SERVER", ""}, {"DISPLAY", ""}});
        // The viewer should stop by itself after 8 seconds; kWait allows for connecting and
        // closing.
        EXPECT_TRUE(viewer->waitExit(std::chrono::seconds(kViewSeconds) + programtest::kWait))
            << viewer->output();
        return viewer->exitCode();
    }

    // Finds the text anywhere in the output, not just at the start of a line. A process that has
    // died ends the wait at once, so a server that cannot start fails the test without using up
    // kWait.
    static bool waitForText(Process& p, const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + programtest::kWait;
        while (p.out().find(text) == std::string::npos) {
            if (!p.running() || std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    // What every successful session shows: the statistics each second at the full rate,
    // the summary, and the test pattern in the snapshot.
    void expectFullSession(const std::string& snapshot) {
        const std::string out = viewer->out();
        std::vector<int> fps;
        bool summary = false;
        // Takes the whole number in front of "fps": a line such as "  60 fps  12.4 Mbps  e2e ..."
        // gives 60. Lines of any other form are passed over.
        const std::regex stats(R"(^ *(\d+) fps +[0-9.]+ Mbps  e2e .*)");
        for (const std::string& line : programtest::lines(out)) {
            std::smatch m;
            if (std::regex_match(line, m, stats))
                fps.push_back(std::stoi(m[1]));
            summary = summary || line.rfind("end-to-end  avg ", 0) == 0;
        }
        EXPECT_TRUE(summary) << out;
        EXPECT_NE(out.find("FEC repairs "), std::string::npos) << out;
        // The first line may cover the connection's start; the rest show the steady rate.
        ASSERT_GE(fps.size(), size_t(kViewSeconds - 3)) << out;
        // The size check above guarantees at least 5 lines, so leaving out the first one is within
        // bounds and keeps at least 4.
        std::vector<int> steady(fps.begin() + 1, fps.end());
        // Sorted for the median, so one slow second does not fail the test: 60, 31, 60, 58 become
        // 31, 58, 60, 60, and index 4 / 2 = 2 gives 60.
        std::sort(steady.begin(), steady.end());
#ifdef OV_SANITIZED
        // Instrumented conversions decode far below the full rate; the pictures still come.
        EXPECT_GT(steady[steady.size() / 2], 0) << out;
#else
        EXPECT_GE(steady[steady.size() / 2], kMinFps) << out;
#endif

        const ov::Picture picture = readPng(snapshot);
        // The size is settled before the pattern is compared; a picture of another size ends the
        // check here.
        ASSERT_EQ(picture.width, 1920);
        ASSERT_EQ(picture.height, 1080);
        const programtest::PatternMatch match = programtest::matchTestPattern(picture);
        EXPECT_LT(match.meanError, kMaxLumaError);
        // The best match must also be strictly better than runnerUp, so a picture that fits two
        // candidates equally well does not pass.
        EXPECT_LT(match.meanError, match.runnerUp);
    }

    TempFolder folder;
    Servers servers;
    uint16_t hostPort = 0;
    std::unique_ptr<Process> host;
    std::unique_ptr<Process> viewer;
};

TEST_F(ProgramsTest, ByLanAddress) {
    startHost("");
    const std::string snapshot = folder.file("lan.png");
    ASSERT_EQ(runViewer("127.0.0.1:" + std::to_string(hostPort), {"--snapshot", snapshot}), 0)
        << viewer->output();
    const std::string out = viewer->out();
    // The line break is part of the text, so nothing may follow the port, such as a digit that
    // would make it another number.
    EXPECT_NE(out.find("Path: direct 127.0.0.1:" + std::to_string(hostPort) + "\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Connected (direct 127.0.0.1:" + std::to_string(hostPort) +
                       ", end-to-end encrypted)\n"),
              std::string::npos)
        << out;
    expectFullSession(snapshot);
    EXPECT_NE(out.find("Snapshot written to " + snapshot), std::string::npos);
    // The port is left out because it is the viewer's own, which the test does not choose.
    EXPECT_NE(host->out().find("Being controlled (direct 127.0.0.1:"), std::string::npos)
        << host->output();

    // SIGINT stops the host in order.
    host->signal(SIGINT);
    ASSERT_TRUE(host->waitExit());
    EXPECT_EQ(host->exitCode(), 0) << host->output();
    // Read after the exit, when the host has written all it is going to write.
    EXPECT_NE(host->err().find("[host] stopping (SIGINT)\n"), std::string::npos) << host->err();
}

TEST_F(ProgramsTest, ByHostIdThroughTheSignalingServer) {
    startServers();
    const std::string server = "ws://127.0.0.1:" + std::to_string(servers.signalPort);
    const std::string hostId = startHost(server);
    // Stop here on an empty ID, as the viewer would otherwise be started with an empty target.
    ASSERT_FALSE(hostId.empty());
    const std::string snapshot = folder.file("signal.png");
    ASSERT_EQ(runViewer(hostId, {"--server", server, "--snapshot", snapshot}), 0)
        << viewer->output();
    expectFullSession(snapshot);
    // Only the start of the line is checked: which path the two ends settle on is left open here,
    // unlike in ByLanAddress.
    EXPECT_NE(viewer->out().find("Connected ("), std::string::npos) << viewer->output();
    // The LAN test stops the host with SIGINT; this one covers SIGTERM, which must also end it
    // with exit code 0.
    host->signal(SIGTERM);
    ASSERT_TRUE(host->waitExit());
    EXPECT_EQ(host->exitCode(), 0) << host->output();
}

TEST_F(ProgramsTest, ByHostIdThroughTheRendezvousServer) {
    startServers();
    const std::string server = "127.0.0.1:" + std::to_string(servers.rendezvousPort);
    const std::string hostId = startHost(server);
    ASSERT_FALSE(hostId.empty());
    const std::string snapshot = folder.file("rendezvous.png");
    ASSERT_EQ(runViewer(hostId, {"--server", server, "--snapshot", snapshot}), 0)
        << viewer->output();
    const std::string out = viewer->out();
    // Shows that the viewer really went through the rendezvous server and did not find the host
    // some other way.
    EXPECT_NE(out.find("Asking rendezvous 127.0.0.1:" + std::to_string(servers.rendezvousPort)),
              std::string::npos)
        << out;
    expectFullSession(snapshot);
}

TEST_F(ProgramsTest, WrongPinFailsWithItsText) {
    startHost("");
    // Built by hand because runViewer passes the right PIN. The 30 seconds are only a limit; the
    // refusal should end the viewer sooner.
    viewer = std::make_unique<Process>(
        OV_VIEW_PROGRAM,
        std::vector<std::string>{"127.0.0.1:" + std::to_string(hostPort), "--pin", "000000",
                                 "--headless", "--seconds", "30"},
        folder.path(), "view", std::map<std::string, std::string>{{"DISPLAY", ""}});
    ASSERT_TRUE(viewer->waitExit()) << viewer->output();
    EXPECT_EQ(viewer->exitCode(), 1);
    // An exact comparison: the message must be all that goes to the error output, with no log
    // lines around it.
    EXPECT_EQ(viewer->err(), "Wrong PIN.\n");
}

// Each program names itself, CMake's project version and the build's commit, whichever way the
// flag is written and wherever it stands; the viewer needs no target for it.
TEST_F(ProgramsTest, VersionNamesTheReleaseAndCommit) {
    const std::string build = OV_VERSION_TEXT;
    // Joins two string literals at compile time, so OV_PROJECT_VERSION has to stay a literal. The
    // space and bracket keep version 1.2 from matching a text that begins with 1.20.
    ASSERT_EQ(build.rfind(OV_PROJECT_VERSION " (", 0), 0u) << build;
    // Without a commit the text must give one of two reasons. With one it must have a form such as
    // "1.2.0 (git 0123456789ab)", with ", modified" allowed after the 12 hex digits.
    if (std::string(OV_GIT_COMMIT).empty())
        EXPECT_TRUE(build == OV_PROJECT_VERSION " (not built from a git checkout)" ||
                    build == OV_PROJECT_VERSION
                        " (git commit unknown: git cannot read the checkout)")
            << build;
    else
        EXPECT_TRUE(std::regex_match(build, std::regex(R"(\S+ \(git [0-9a-f]{12}(, modified)?\))")))
            << build;
    struct Case {
        const char* program;
        const char* name;
        std::vector<std::string> args;
    };
    // Every program is tried with the flag alone, and three of them also with another option
    // before or after it. The signal server given --listen must print its version and exit, not
    // stay and listen.
    const Case cases[] = {
        {OV_HOST_PROGRAM, "orvane-host", {"--version"}},
        {OV_HOST_PROGRAM, "orvane-host", {"--synthetic", "-V"}},
        {OV_VIEW_PROGRAM, "orvane-view", {"--version"}},
        {OV_VIEW_PROGRAM, "orvane-view", {"-V", "--headless"}},
        {OV_SIGNAL_PROGRAM, "orvane-signal", {"--version"}},
        {OV_SIGNAL_PROGRAM, "orvane-signal", {"--listen", "127.0.0.1:1", "-V"}},
        {OV_RENDEZVOUS_PROGRAM, "orvane-rendezvous", {"--version"}},
        {OV_RENDEZVOUS_PROGRAM, "orvane-rendezvous", {"-V"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.args.front());
        Process p(c.program, c.args, folder.path(), "version");
        ASSERT_TRUE(p.waitExit());
        EXPECT_EQ(p.exitCode(), 0);
        // The whole output is compared, so the programs must print this one line and nothing else,
        // such as a start-up message.
        EXPECT_EQ(p.out(), std::string(c.name) + " " + build + "\n");
        EXPECT_EQ(p.err(), "");
    }
}

TEST_F(ProgramsTest, UsageErrors) {
    struct Case {
        const char* program;
        std::vector<std::string> args;
        std::string message;
    };
    // The cases cover a missing target, a missing required option, values out of range, a value
    // given to a plain flag and an unknown option.
    const Case cases[] = {
        {OV_VIEW_PROGRAM, {"--pin", "1"}, "orvane-view: which host? give a host ID or an address"},
        {OV_VIEW_PROGRAM, {"10.0.0.1"}, "orvane-view: --pin is required"},
        {OV_VIEW_PROGRAM,
         {"10.0.0.1", "--pin", "1", "--loss", "120"},
         "orvane-view: --loss must be a percentage from 0 to 100, not \"120\""},
        {OV_HOST_PROGRAM, {"--port", "0"}, "orvane-host: --port must be a number from 1 to 65535"},
        {OV_HOST_PROGRAM, {"--synthetic=yes"}, "orvane-host: --synthetic takes no value"},
        {OV_HOST_PROGRAM, {"--colour"}, "orvane-host: unknown option \"--colour\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Process p(c.program, c.args, folder.path(), "usage");
        ASSERT_TRUE(p.waitExit());
        // Bad usage gives 2, which scripts can tell from the 1 of a session that failed, as with a
        // wrong PIN.
        EXPECT_EQ(p.exitCode(), 2);
        // Only the start is compared, so a program may print further help after the message.
        EXPECT_EQ(p.err().rfind(c.message, 0), 0u) << p.err();
    }
}

}  // namespace
