// The orvane-rendezvous program itself: its command line, and on POSIX systems its start,
// service and clean exit on SIGINT and SIGTERM.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <vector>
#endif

#include "ov_build_version.h"
#include "servers/rendezvous/rendezvous_test_support.hpp"

namespace ov {
namespace {

// The exit code stays -1 if the pipe cannot be opened or, on POSIX, if the program did not exit
// normally.
struct ProgramRun {
    int exitCode = -1;
    std::string output;
};

// Runs the program to its end with the arguments (a shell command line); its stdout.
ProgramRun runProgram(const std::string& args) {
#ifdef _WIN32
    // Under Wine the build path is a Unix path; Z: is the root of the Unix tree.
    std::string program = OV_RENDEZVOUS_PROGRAM;
    if (!program.empty() && program[0] == '/') {
        program = "Z:" + program;
    }
    // With the drive already in front, /build/x ends up as Z:\build\x.
    for (char& c : program) {
        c = c == '/' ? '\\' : c;
    }
    FILE* pipe = _popen(("\"" + program + "\" " + args).c_str(), "r");
#else
    // The quotes keep a path with spaces in one piece; args stays unquoted so that the shell
    // splits it and obeys redirections such as 2>&1.
    FILE* pipe = popen((std::string("'") + OV_RENDEZVOUS_PROGRAM + "' " + args).c_str(), "r");
#endif
    ProgramRun run;
    if (pipe == nullptr) {
        return run;
    }
    char buffer[512];
    size_t n;
    // Drained to the end before the pipe is closed, so the program can write all its output and is
    // not cut off by a closed pipe.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        run.output.append(buffer, n);
    }
#ifdef _WIN32
    run.exitCode = _pclose(pipe);
#else
    const int status = pclose(pipe);
    // pclose returns a wait status, not the exit code itself, so it has to be unpacked first.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
    return run;
}

TEST(OrvaneRendezvousProgram, HelpNamesEveryOption) {
    const ProgramRun run = runProgram("--help");
    EXPECT_EQ(run.exitCode, 0);
    // Besides the option names, the usage text has to show the last three values.
    for (const char* option : {"--port", "--stun-port", "--bind", "21116", "3478", "0.0.0.0"}) {
        EXPECT_NE(run.output.find(option), std::string::npos) << option;
    }
}

TEST(OrvaneRendezvousProgram, VersionNamesTheReleaseAndCommit) {
    // The last case puts a valid option in front: the program still prints its version and exits
    // instead of serving.
    for (const char* flag : {"--version", "-V", "--port 4000 -V"}) {
        const ProgramRun run = runProgram(flag);
        EXPECT_EQ(run.exitCode, 0) << flag;
        EXPECT_EQ(run.output, "orvane-rendezvous " OV_VERSION_TEXT "\n") << flag;
    }
}

TEST(OrvaneRendezvousProgram, UnusableCommandLineExitsWithTwo) {
    // Usage errors go to stderr, while runProgram captures only stdout, hence the redirection.
    // 70000 is above the largest port, 65535.
    const ProgramRun run = runProgram("--port 70000 2>&1");
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.output.starts_with(
        "orvane-rendezvous: --port must be a number from 0 to 65535, not \"70000\"\n\nUsage:"))
        << run.output;
}

#ifndef _WIN32

// The program running in a child process, its stdout on a pipe.
class Child {
  public:
    // If the pipe cannot be made, pid_ and out_ both stay -1: started() is false and the
    // destructor has nothing to do.
    explicit Child(std::vector<std::string> args) {
        int fds[2];
        if (pipe(fds) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // In the child the write end becomes stdout and the read end is closed, leaving the parent
        // as the only reader. Its stderr is inherited unchanged.
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        args.insert(args.begin(), OV_RENDEZVOUS_PROGRAM);
        std::vector<char*> argv;
        for (std::string& a : args) {
            // These pointers lead into the strings of args, so args must not change between here
            // and the spawn.
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            // The pid is not to be relied on after a failed spawn; -1 keeps the destructor from
            // signalling some other process.
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        // While the parent held its own copy of the write end, read() would not report the end of
        // the output after the child's exit.
        close(fds[1]);
        out_ = fds[0];
    }
    // Kills and reaps a child that is still running, so a test that ends early at a failed
    // assertion leaves no process behind. After stopWith() only the pipe is left to close.
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) {
            close(out_);
        }
    }

    bool started() const { return pid_ > 0; }

    // The next line of output, without its newline; empty at the end or after the wait.
    std::string readLine() {
        // One deadline covers the whole call; chunks that arrive without a newline do not extend
        // it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            // The buffer is searched before reading, since one read can bring several lines:
            // "a\nb\n" returns "a" now and leaves "b\n" for the next call.
            if (const size_t nl = buffer_.find('\n'); nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{out_, POLLIN, 0};
            // The remaining time is tested first because a negative timeout would make poll wait
            // without limit.
            if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0) {
                return "";
            }
            char chunk[256];
            const ssize_t n = read(out_, chunk, sizeof chunk);
            // At the end of the output, a last line without its newline stays in the buffer and is
            // not returned.
            if (n <= 0) {
                return "";
            }
            buffer_.append(chunk, size_t(n));
        }
    }

    // Sends the signal and waits for the exit; the exit code, or -1 if killed by a signal.
    int stopWith(int signal) {
        kill(pid_, signal);
        int status = 0;
        waitpid(pid_, &status, 0);
        // The child is reaped and its pid may be reused, so the destructor must not signal it. The
        // pipe stays open: lines written before the exit can still be read.
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
};

// The text after the time stamp of a log line.
std::string withoutStamp(const std::string& line) {
    // Only the first space counts, so the stamp itself must contain none; a line without a space
    // is returned whole.
    const size_t space = line.find(' ');
    return space == std::string::npos ? line : line.substr(space + 1);
}

// The parameter is the number of the signal that ends the program.
class OrvaneRendezvousSignal : public ::testing::TestWithParam<int> {};

TEST_P(OrvaneRendezvousSignal, ServesThenExitsCleanly) {
    // Port 0 lets the system pick a free port, which the test learns from the log line; for STUN,
    // 0 means off.
    Child child({"--port", "0", "--stun-port", "0", "--bind", "127.0.0.1"});
    ASSERT_TRUE(child.started());
    const std::string listening = withoutStamp(child.readLine());
    const std::string prefix = "listening on 127.0.0.1:";
    ASSERT_TRUE(listening.starts_with(prefix)) << listening;
    ASSERT_TRUE(listening.ends_with(", STUN off")) << listening;
    // atoi stops at the comma: "40000, STUN off" gives 40000.
    const uint16_t port = uint16_t(std::atoi(listening.c_str() + prefix.size()));

    test::Peer client;
    // No host has registered, so the Connect is answered with the unknown-host error, which proves
    // that the server is serving.
    client.send(Endpoint{test::kLoopback, port},
                test::connectMessage(test::identityNumber(1).id, 1));
    const WireMessage answer = client.receiveMessage();
    EXPECT_EQ(answer.type, uint8_t(WireType::ServerError));
    EXPECT_EQ(answer.errorCode, 1);

    EXPECT_EQ(child.stopWith(GetParam()), 0);
    EXPECT_EQ(withoutStamp(child.readLine()), "shutting down");
    EXPECT_EQ(withoutStamp(child.readLine()), "stopped");
}

// GET over HTTP/1.0 to 127.0.0.1:port: the whole answer, headers and body.
std::string httpGet(uint16_t port, const std::string& request) {
    // Returns what came before the server closed the connection, or an empty string if connecting
    // or sending failed.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    // Limits each read to five seconds, so a connection left open cannot hang the test.
    timeval wait{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
        write(fd, request.data(), request.size()) == ssize_t(request.size())) {
        char chunk[4096];
        ssize_t n;
        while ((n = read(fd, chunk, sizeof chunk)) > 0) {
            answer.append(chunk, size_t(n));
        }
    }
    close(fd);
    return answer;
}

TEST(OrvaneRendezvousProgram, MetricsCountWhatTheServerDid) {
    Child child({"--port", "0", "--stun-port", "0", "--bind", "127.0.0.1", "--metrics-listen",
                 "127.0.0.1:0", "--log-format", "json"});
    ASSERT_TRUE(child.started());
    // The metrics address is logged before the listening line, so it is read first.
    const std::string metricsLine = child.readLine();
    const std::string marker = "metrics on http://127.0.0.1:";
    ASSERT_NE(metricsLine.find(marker), std::string::npos) << metricsLine;
    const uint16_t metricsPort =
        uint16_t(std::atoi(metricsLine.c_str() + metricsLine.find(marker) + marker.size()));
    // One JSON object a line.
    const std::string listening = child.readLine();
    EXPECT_TRUE(listening.starts_with("{\"msg\":\"listening on 127.0.0.1:")) << listening;
    EXPECT_NE(listening.find("\",\"time\":\""), std::string::npos) << listening;
    const std::string prefix = "{\"msg\":\"listening on 127.0.0.1:";
    const uint16_t port = uint16_t(std::atoi(listening.c_str() + prefix.size()));

    test::Peer client;
    for (int i = 0; i < 3; ++i) {
        // Each of the three Connects names an unregistered host and waits for its error, so the
        // unknown-host counter stands at 3 afterwards.
        client.send(Endpoint{test::kLoopback, port},
                    test::connectMessage(test::identityNumber(1).id, 1));
        EXPECT_EQ(client.receiveMessage().errorCode, 1);
    }
    // Three bytes that form no message get no answer, so there is nothing to wait for but the
    // counter itself.
    client.send(Endpoint{test::kLoopback, port}, std::vector<uint8_t>{1, 2, 3});
    std::string page;
    // At most 50 tries with 20 ms between them, about a second of waiting in all.
    for (int i = 0; i < 50; ++i) {  // the junk datagram is counted on the server's thread
        page = httpGet(metricsPort, "GET /metrics HTTP/1.0\r\n\r\n");
        if (page.find("orvane_rendezvous_dropped_total{reason=\"not-for-the-server\"} 1\n") !=
            std::string::npos) {
            break;
        }
        usleep(20000);
    }
    EXPECT_NE(page.find(" 200 OK\r\n"), std::string::npos) << page;
    EXPECT_NE(page.find("text/plain; version=0.0.4"), std::string::npos);
    // The leading newline ties the match to the start of a sample line; in the HELP and TYPE lines
    // a space precedes the name.
    EXPECT_NE(page.find("\norvane_rendezvous_unknown_host_total 3\n"), std::string::npos) << page;
    EXPECT_NE(page.find("\norvane_rendezvous_dropped_total{reason=\"not-for-the-server\"} 1\n"),
              std::string::npos);
    EXPECT_NE(page.find("\norvane_rendezvous_registrations 0\n"), std::string::npos);
    EXPECT_NE(httpGet(metricsPort, "GET /healthz HTTP/1.0\r\n\r\n").find("200 OK"),
              std::string::npos);
    EXPECT_NE(httpGet(metricsPort, "DELETE /metrics HTTP/1.0\r\n\r\n").find("405"),
              std::string::npos);
    // A request with a body is refused, even on a path that exists.
    EXPECT_NE(
        httpGet(metricsPort, "GET /metrics HTTP/1.0\r\nContent-Length: 3\r\n\r\nabc").find("413"),
        std::string::npos);
    EXPECT_NE(httpGet(metricsPort, "GET / HTTP/1.0\r\n\r\n").find("404"), std::string::npos);
    EXPECT_EQ(child.stopWith(SIGTERM), 0);
}

// Names the two runs after their signals instead of by index, so a failure shows which signal it
// was.
INSTANTIATE_TEST_SUITE_P(Signals, OrvaneRendezvousSignal, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& instance) {
                             return std::string(instance.param == SIGINT ? "SIGINT" : "SIGTERM");
                         });

#else

// Keeps the test listed on Windows, reported as skipped.
TEST(OrvaneRendezvousSignal, ServesThenExitsCleanly) {
    GTEST_SKIP() << "Windows cannot send SIGINT or SIGTERM to another process; the server's "
                    "stop is covered by the in-process tests";
}

#endif

}  // namespace
}  // namespace ov
