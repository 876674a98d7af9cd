#pragma once
// Test helpers for the Linux programs: a child process whose standard output and error go to
// files the test reads as they grow, free loopback ports, and a temporary folder.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace programtest {

using namespace std::chrono_literals;

// Long enough for a loaded machine; passing tests never wait this long.
constexpr auto kWait = std::chrono::seconds(60);

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// A folder under the system's temporary folder, removed with its contents.
class TempFolder {
  public:
    TempFolder() {
        std::random_device seed;
        path_ = std::filesystem::temp_directory_path() /
                ("orvane-test-" + std::to_string(::getpid()) + "-" + std::to_string(seed()));
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

// A port of 127.0.0.1 that was free a moment ago (type SOCK_DGRAM or SOCK_STREAM).
inline uint16_t freePort(int type) {
    const int fd = ::socket(AF_INET, type, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("no free port");
    ::close(fd);
    return ntohs(address.sin_port);
}

// A started program. Its output goes to <name>.out and <name>.err in a folder; the
// destructor ends it (SIGTERM, then SIGKILL) if it still runs.
class Process {
  public:
    Process(const std::string& program, const std::vector<std::string>& args,
            const std::filesystem::path& folder, const std::string& name,
            const std::map<std::string, std::string>& environment = {})
        : out_(folder / (name + ".out")), err_(folder / (name + ".err")) {
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargv;
        for (std::string& a : argv)
            cargv.push_back(a.data());
        cargv.push_back(nullptr);

        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            const std::string key = entry.substr(0, entry.find('='));
            if (environment.count(key) == 0)
                env.push_back(entry);
        }
        for (const auto& [key, value] : environment)
            if (!value.empty())  // an empty value removes the variable
                env.push_back(key + "=" + value);
        std::vector<char*> cenv;
        for (std::string& e : env)
            cenv.push_back(e.data());
        cenv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        const int failed =
            posix_spawn(&pid_, program.c_str(), &actions, nullptr, cargv.data(), cenv.data());
        posix_spawn_file_actions_destroy(&actions);
        if (failed != 0)
            throw std::runtime_error("cannot start " + program);
    }
    ~Process() {
        if (running()) {
            ::kill(pid_, SIGTERM);
            if (!waitExit(10s)) {
                ::kill(pid_, SIGKILL);
                waitExit(10s);
            }
        }
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    std::string out() const { return readFile(out_); }
    std::string err() const { return readFile(err_); }
    // Both outputs, for failure messages.
    std::string output() const { return "--- stdout\n" + out() + "--- stderr\n" + err(); }

    bool running() {
        reap(false);
        return !status_.has_value();
    }
    void signal(int number) {
        if (running())
            ::kill(pid_, number);
    }
    // True when the program ended within the limit; exitCode() then tells how.
    bool waitExit(std::chrono::milliseconds limit = kWait) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (running()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }
    // The exit status (128 + n after signal n); -1 while it runs.
    int exitCode() {
        if (running())
            return -1;
        if (WIFEXITED(*status_))
            return WEXITSTATUS(*status_);
        return 128 + WTERMSIG(*status_);
    }

    // Waits until the standard output holds a line that starts with prefix; that line.
    std::optional<std::string> waitForLine(const std::string& prefix,
                                           std::chrono::milliseconds limit = kWait) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            for (const std::string& line : lines(out()))
                if (line.rfind(prefix, 0) == 0)
                    return line;
            if (!running() || std::chrono::steady_clock::now() > deadline)
                return std::nullopt;
            std::this_thread::sleep_for(20ms);
        }
    }

  private:
    void reap(bool block) {
        if (status_)
            return;
        int status = 0;
        if (::waitpid(pid_, &status, block ? 0 : WNOHANG) == pid_)
            status_ = status;
    }

    std::filesystem::path out_;
    std::filesystem::path err_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

}  // namespace programtest
