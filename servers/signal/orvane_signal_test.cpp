// The orvane-signal program itself under a small descriptor limit: started by the test with
// the limit set, on 127.0.0.1, and stopped with SIGTERM.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "servers/signal/ws_test_client.hpp"

namespace ov {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// orvane-signal started through a shell that sets the descriptor limits first; its stdout
// is collected line by line.
class SignalProgram {
  public:
    explicit SignalProgram(const std::string& limits) {
        int out[2];
        if (pipe(out) != 0) {
            throw std::runtime_error("pipe failed");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string command = limits + " && exec '" + OV_SIGNAL_PROGRAM +
                                    "' --listen 127.0.0.1:0 --max-per-source 1000";
        const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
        const int rc = posix_spawn(&pid_, "/bin/sh", &actions, nullptr,
                                   const_cast<char* const*>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (rc != 0) {
            close(out[0]);
            throw std::runtime_error("cannot start orvane-signal");
        }
        reader_ = std::thread([this, fd = out[0]] { readLines(fd); });
    }

    ~SignalProgram() {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        reader_.join();
    }

    // The port from the "listening on" line, 0 when it does not come in time.
    uint16_t port() {
        const std::string marker = "listening on ws://127.0.0.1:";
        std::string line;
        if (!waitFor(marker, &line)) {
            return 0;
        }
        return static_cast<uint16_t>(std::stoi(line.substr(line.find(marker) + marker.size())));
    }

    bool waitFor(const std::string& part, std::string* found = nullptr) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, test::kTestWait, [&] {
            for (const std::string& l : lines_) {
                if (l.find(part) != std::string::npos) {
                    if (found) {
                        *found = l;
                    }
                    return true;
                }
            }
            return false;
        });
    }

    size_t count(const std::string& part) {
        std::lock_guard lock(mutex_);
        size_t n = 0;
        for (const std::string& l : lines_) {
            n += l.find(part) != std::string::npos;
        }
        return n;
    }

  private:
    void readLines(int fd) {
        std::string partial;
        char buffer[4096];
        ssize_t n;
        while ((n = read(fd, buffer, sizeof buffer)) > 0) {
            partial.append(buffer, static_cast<size_t>(n));
            size_t newline;
            while ((newline = partial.find('\n')) != std::string::npos) {
                std::lock_guard lock(mutex_);
                lines_.push_back(partial.substr(0, newline));
                partial.erase(0, newline + 1);
                changed_.notify_all();
            }
        }
        close(fd);
    }

    pid_t pid_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

enum class Upgrade { Ready, Refused, Hung };

using Ws = websocket::stream<beast::tcp_stream>;

// A client connection from source up to its "ready", on io and bounded in time: ready,
// refused, or no answer.
Upgrade tryClient(asio::io_context& io, Ws& ws, uint16_t port, const std::string& source) {
    Upgrade result = Upgrade::Hung;
    beast::flat_buffer buffer;
    beast::get_lowest_layer(ws).socket().open(tcp::v4());
    beast::get_lowest_layer(ws).socket().bind(tcp::endpoint(asio::ip::make_address(source), 0));
    beast::get_lowest_layer(ws).expires_after(test::kTestWait);
    beast::get_lowest_layer(ws).async_connect(
        tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), [&](beast::error_code ec) {
            if (ec) {
                result = Upgrade::Refused;
                return;
            }
            ws.async_handshake("127.0.0.1", "/v1/client/ABCDEFGHJK", [&](beast::error_code upEc) {
                if (upEc) {
                    result = upEc == beast::error::timeout ? Upgrade::Hung : Upgrade::Refused;
                    return;
                }
                ws.async_read(buffer, [&](beast::error_code readEc, size_t) {
                    result = readEc == beast::error::timeout ? Upgrade::Hung
                             : readEc                        ? Upgrade::Refused
                                                             : Upgrade::Ready;
                });
            });
        });
    io.restart();
    io.run_for(test::kTestWait + 1s);
    return result;
}

Upgrade tryClient(uint16_t port, const std::string& source) {
    asio::io_context io;
    Ws ws(io);
    return tryClient(io, ws, port, source);
}

TEST(OrvaneSignalProgram, TakesTheHardDescriptorLimitAtStart) {
    // A soft limit of 64 under a hard one of 1,024: 200 connections fit after all.
    SignalProgram program("ulimit -Sn 64 && ulimit -Hn 1024");
    const uint16_t port = program.port();
    ASSERT_NE(port, 0);
    asio::io_context io;
    std::vector<std::unique_ptr<Ws>> open;
    for (int i = 0; i < 200; ++i) {
        open.push_back(std::make_unique<Ws>(io));
        const std::string source = "127.0.0." + std::to_string(2 + i % 5);
        ASSERT_EQ(tryClient(io, *open.back(), port, source), Upgrade::Ready) << i;
    }
    EXPECT_EQ(program.count("accept failed"), 0u);
}

TEST(OrvaneSignalProgram, PastItsConnectionCapNewConnectionsAreRefusedNotLeftHanging) {
    // Soft and hard limit 128: at most 64 connections, the rest of the descriptors held back.
    SignalProgram program("ulimit -n 128");
    const uint16_t port = program.port();
    ASSERT_NE(port, 0);
    ASSERT_TRUE(program.waitFor("(at most 64 connections)"));
    asio::io_context io;
    std::vector<std::unique_ptr<Ws>> open;
    int ready = 0;
    for (int i = 0; i < 100; ++i) {
        open.push_back(std::make_unique<Ws>(io));
        const std::string source = "127.0.0." + std::to_string(2 + i % 34);
        const Upgrade u = tryClient(io, *open.back(), port, source);
        ASSERT_NE(u, Upgrade::Hung) << i;
        ready += u == Upgrade::Ready;
    }
    EXPECT_EQ(ready, 64);
    // A viewer now learns at once that the server is full.
    EXPECT_EQ(tryClient(port, "127.0.0.99"), Upgrade::Refused);
    EXPECT_TRUE(program.waitFor("connection limit reached (64 open)"));
    EXPECT_LE(program.count("connection limit reached"), 2u);
    EXPECT_EQ(program.count("accept failed"), 0u);
}

}  // namespace
}  // namespace ov
