#include "tests/support/linux/private_x_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace ov {
namespace {

constexpr int kReadyFd = 3;
constexpr auto kStartTimeout = std::chrono::seconds(10);

// Xvfb writes the display number and a newline to the descriptor once it is ready.
std::string readDisplayNumber(int fd) {
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char c = 0;
        if (read(fd, &c, 1) != 1)
            return {};  // the server ended before it was ready
        if (c == '\n')
            return number.empty() ? std::string() : ":" + number;
        number += c;
    }
    return {};
}

}  // namespace

PrivateXServer::PrivateXServer(const std::string& screen) {
    int ready[2];
    if (pipe(ready) != 0)
        return;
    pid_ = fork();
    if (pid_ == 0) {
        const int quiet = open("/dev/null", O_RDWR);
        dup2(quiet, STDOUT_FILENO);
        dup2(quiet, STDERR_FILENO);
        dup2(ready[1], kReadyFd);
        execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(), "-nolisten",
               "tcp", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(ready[1]);
    if (pid_ > 0)
        name_ = readDisplayNumber(ready[0]);
    close(ready[0]);
}

PrivateXServer::~PrivateXServer() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

}  // namespace ov
