#pragma once
// A private PulseAudio daemon for sound tests: started by the test as its own user's daemon in
// a fresh folder, with a null sink as the default output (its monitor the default source) and
// a socket any client of this machine may use, so programs the test starts need nothing but
// PULSE_SERVER. Also a player that puts a tone on that default output.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ov::test {

class PulseTestServer {
  public:
    static constexpr const char* kSinkName = "orvane_test";

    // True when the pulseaudio program is on PATH (the test scripts install it).
    static bool installed();

    // Starts the daemon and waits until its socket takes connections and the sink runs with
    // a 10 ms period, as a sound card's does while a client asks for low delay; throws
    // std::runtime_error with the daemon's output when it does not come up within 10 s.
    // While the object lives, this process's PULSE_SERVER names it (libpulse and SDL's
    // PulseAudio driver both read it).
    explicit PulseTestServer(int sinkRate = 48000);
    ~PulseTestServer();
    PulseTestServer(const PulseTestServer&) = delete;
    PulseTestServer& operator=(const PulseTestServer&) = delete;

    // The server string, "unix:" and the socket's path.
    const std::string& address() const { return address_; }
    // What a child process needs to use the daemon (for programtest::Process and the like).
    std::map<std::string, std::string> environment() const { return {{"PULSE_SERVER", address_}}; }
    // Runs pactl on this server with args (e.g. {"set-default-sink", "name"}); throws
    // std::runtime_error when it fails.
    void pactl(const std::vector<std::string>& args) const;
    // The daemon's own log so far, for failure messages.
    std::string log() const;
    bool running();

  private:
    void stop();
    void holdSinkAtLowDelay();

    std::filesystem::path folder_;
    std::string address_;
    pid_t pid_ = -1;
    std::optional<std::string> previousServer_;
    std::atomic<bool> stopKeeper_{false};
    std::atomic<bool> keeperReading_{false};
    std::thread keeper_;
};

// Plays a sine on the server's default output from its own thread until destroyed: leadInMs
// of silence first, then the tone.
class PulseTonePlayer {
  public:
    PulseTonePlayer(const std::string& server, double frequencyHz, double amplitude,
                    int leadInMs = 0);
    ~PulseTonePlayer();
    PulseTonePlayer(const PulseTonePlayer&) = delete;
    PulseTonePlayer& operator=(const PulseTonePlayer&) = delete;

    // The steady-clock time at which the tone's first sample was due at the sink (the write
    // time plus the stream's latency then), 0 until it was written; and the error text when
    // the player could not play.
    int64_t toneStartNs() const { return toneStartNs_.load(); }
    std::string error() const;

  private:
    std::atomic<bool> stop_{false};
    std::atomic<int64_t> toneStartNs_{0};
    std::atomic<bool> failed_{false};
    std::string error_;
    std::thread thread_;
};

}  // namespace ov::test
