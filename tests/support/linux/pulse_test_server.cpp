#include "tests/support/linux/pulse_test_server.hpp"
#include "base/steady_clock.hpp"

#include <fcntl.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "tests/support/audio_tone.hpp"

extern char** environ;

#if defined(__SANITIZE_THREAD__)
// libpulse hands packets and memory blocks between its threads through lock-free lists built
// on atomics that ThreadSanitizer does not see in the uninstrumented library: every test with
// two PulseAudio clients in one process (the capture and the tone player, SDL's output) would
// report those hand-overs as races.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libpulsecommon\nrace:libpulse.so\nrace:libpulse-simple.so\n";
}
#endif

namespace ov::test {

namespace {

using namespace std::chrono_literals;

constexpr auto kStartLimit = 10s;
constexpr auto kStopLimit = 5s;

// The argv / envp form of strings that outlive the call.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

bool socketAnswers(const std::filesystem::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

bool PulseTestServer::installed() {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() &&
            ::access((std::filesystem::path(dir) / "pulseaudio").c_str(), X_OK) == 0)
            return true;
    return false;
}

PulseTestServer::PulseTestServer(int sinkRate) {
    std::random_device seed;
    // Short: a socket path must fit in 108 bytes.
    folder_ = std::filesystem::path("/tmp") /
              ("ov-pulse-" + std::to_string(::getpid()) + "-" + std::to_string(seed() % 100000));
    std::filesystem::create_directories(folder_ / "run");
    std::filesystem::create_directories(folder_ / "home");
    std::filesystem::permissions(folder_ / "run", std::filesystem::perms::owner_all);
    const std::filesystem::path socket = folder_ / "native";
    address_ = "unix:" + socket.string();

    // The keeper below stays connected while this object lives; should the test die without
    // stopping the daemon, it ends by itself 10 s after its last client.
    std::vector<std::string> args{
        "pulseaudio", "--daemonize=no", "--exit-idle-time=10", "-n", "--use-pid-file=no",
        "--realtime=no", "--high-priority=no", "--log-target=stderr",
        "--disallow-module-loading=no",
        // The sink first: once the socket answers, the default output exists.
        "--load=module-null-sink sink_name=" + std::string(kSinkName) +
            " rate=" + std::to_string(sinkRate),
        "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket.string()};
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string key = entry.substr(0, entry.find('='));
        if (key != "HOME" && key != "XDG_RUNTIME_DIR" && key != "XDG_CONFIG_HOME" &&
            key != "PULSE_SERVER" && key != "PULSE_RUNTIME_PATH" &&
            key != "DBUS_SESSION_BUS_ADDRESS")
            env.push_back(entry);
    }
    env.push_back("HOME=" + (folder_ / "home").string());
    env.push_back("XDG_RUNTIME_DIR=" + (folder_ / "run").string());
    env.push_back("XDG_CONFIG_HOME=" + (folder_ / "home").string());
    std::vector<char*> cargs = pointers(args), cenv = pointers(env);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const std::string logPath = (folder_ / "daemon.log").string();
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int failed =
        posix_spawnp(&pid_, "pulseaudio", &actions, nullptr, cargs.data(), cenv.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        pid_ = -1;
        std::filesystem::remove_all(folder_);
        throw std::runtime_error("cannot start pulseaudio: " + std::string(std::strerror(failed)));
    }

    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (!socketAnswers(socket)) {
        if (!running() || std::chrono::steady_clock::now() > deadline) {
            const std::string output = log();
            stop();
            std::filesystem::remove_all(folder_);
            throw std::runtime_error("pulseaudio did not start:\n" + output);
        }
        std::this_thread::sleep_for(20ms);
    }
    try {
        holdSinkAtLowDelay();
    } catch (...) {
        stop();
        std::filesystem::remove_all(folder_);
        throw;
    }
    if (const char* previous = std::getenv("PULSE_SERVER"))
        previousServer_ = previous;
    ::setenv("PULSE_SERVER", address_.c_str(), 1);
}

// A fresh null sink renders in blocks of up to 2 s until a client asks for less, and a
// request takes effect only at the next block: the first client waits that long for sound,
// and the timing it sees jumps. So a client of the test's own holds a 10 ms record stream
// on the monitor for the daemon's life, and the sink is suspended and resumed once so it
// starts over at that period.
void PulseTestServer::holdSinkAtLowDelay() {
    std::atomic<bool> connected{false};
    std::string error;
    keeper_ = std::thread([this, &connected, &error] {
        pa_sample_spec sampleFormat{};
        sampleFormat.format = PA_SAMPLE_FLOAT32NE;
        sampleFormat.rate = 48000;
        sampleFormat.channels = 2;
        pa_buffer_attr attr{};
        attr.maxlength = uint32_t(-1);
        attr.fragsize = 480 * 2 * 4;
        attr.tlength = attr.prebuf = attr.minreq = uint32_t(-1);
        int code = 0;
        const std::string monitor = std::string(kSinkName) + ".monitor";
        pa_simple* s =
            pa_simple_new(address_.c_str(), "Orvane test sink keeper", PA_STREAM_RECORD,
                          monitor.c_str(), "keeper", &sampleFormat, nullptr, &attr, &code);
        if (s == nullptr)
            error = std::string("keeper: ") + pa_strerror(code);
        connected = true;
        if (s == nullptr)
            return;
        std::vector<float> chunk(480 * 2);
        while (!stopKeeper_ &&
               pa_simple_read(s, chunk.data(), chunk.size() * sizeof(float), &code) == 0)
            keeperReading_ = true;
        pa_simple_free(s);
    });
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (!connected && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    if (!connected || !error.empty()) {
        stopKeeper_ = true;
        keeper_.join();  // pa_simple_new gives up on its own
        throw std::runtime_error("pulseaudio test sink: " + (error.empty() ? "no keeper" : error));
    }
    pactl({"suspend-sink", kSinkName, "1"});
    pactl({"suspend-sink", kSinkName, "0"});
    while (!keeperReading_) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("pulseaudio test sink gives no sound:\n" + log());
        std::this_thread::sleep_for(5ms);
    }
}

PulseTestServer::~PulseTestServer() {
    if (previousServer_)
        ::setenv("PULSE_SERVER", previousServer_->c_str(), 1);
    else
        ::unsetenv("PULSE_SERVER");
    stop();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

void PulseTestServer::pactl(const std::vector<std::string>& args) const {
    std::vector<std::string> all{"pactl", "--server=" + address_};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> cargs = pointers(all);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int failed = posix_spawnp(&pid, "pactl", &actions, nullptr, cargs.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0)
        throw std::runtime_error("cannot start pactl (package pulseaudio-utils)");
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("pactl " + args.front() + " failed");
}

std::string PulseTestServer::log() const {
    std::ifstream in(folder_ / "daemon.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool PulseTestServer::running() {
    if (pid_ < 0)
        return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

void PulseTestServer::stop() {
    stopKeeper_ = true;
    if (keeper_.joinable())
        keeper_.join();
    if (!running())
        return;
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + kStopLimit;
    while (running()) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(10ms);
    }
}

PulseTonePlayer::PulseTonePlayer(const std::string& server, double frequencyHz, double amplitude,
                                 int leadInMs) {
    thread_ = std::thread([this, server, frequencyHz, amplitude, leadInMs] {
        constexpr int kRate = 48000;
        constexpr int kChunkFrames = 480;  // 10 ms a write
        pa_sample_spec sampleFormat{};
        sampleFormat.format = PA_SAMPLE_FLOAT32NE;
        sampleFormat.rate = kRate;
        sampleFormat.channels = 2;
        pa_buffer_attr attr{};
        attr.maxlength = uint32_t(-1);
        attr.tlength = kChunkFrames * 2 * 4 * 3;  // 30 ms ahead
        attr.prebuf = attr.minreq = attr.fragsize = uint32_t(-1);
        int error = 0;
        pa_simple* s = pa_simple_new(server.c_str(), "Orvane test tone", PA_STREAM_PLAYBACK,
                                     nullptr, "tone", &sampleFormat, nullptr, &attr, &error);
        if (s == nullptr) {
            error_ = std::string("pa_simple_new: ") + pa_strerror(error);
            failed_ = true;
            return;
        }
        ToneGenerator tone(frequencyHz, amplitude, kRate);
        std::vector<float> chunk(kChunkFrames * 2);
        int silentChunks = leadInMs / 10;
        while (!stop_) {
            if (silentChunks > 0) {
                std::fill(chunk.begin(), chunk.end(), 0.0f);
                --silentChunks;
            } else {
                if (toneStartNs_ == 0) {
                    const pa_usec_t latency = pa_simple_get_latency(s, &error);
                    toneStartNs_ = steadyNowNs() + int64_t(latency) * 1000;
                }
                tone.fill(chunk);
            }
            if (pa_simple_write(s, chunk.data(), chunk.size() * sizeof(float), &error) < 0) {
                error_ = std::string("pa_simple_write: ") + pa_strerror(error);
                failed_ = true;
                break;
            }
        }
        pa_simple_free(s);
    });
}

PulseTonePlayer::~PulseTonePlayer() {
    stop_ = true;
    thread_.join();
}

std::string PulseTonePlayer::error() const {
    return failed_ ? error_ : std::string();
}

}  // namespace ov::test
