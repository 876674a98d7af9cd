#pragma once
// What the client session tests share: generous waits, loopback targets, a clock the test
// can push ahead, the shape of the statistics line and the test process's environment.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "base/steady_clock.hpp"
#include "net/endpoint_text.hpp"

namespace ov::test {

// Long enough for a loaded machine or Wine; passing tests never wait this long.
constexpr auto kGenerousWait = std::chrono::seconds(30);
constexpr uint32_t kLoopbackAddress = 0x7F000001;
constexpr const char* kTestPin = "482916";

inline int64_t steadyNs() {
    return steadyNowNs();
}

inline std::string loopbackTarget(uint16_t port) {
    return "127.0.0.1:" + std::to_string(port);
}

// Checks pred every millisecond until it holds; false after kGenerousWait. For conditions that
// no monitor announces.
template <class Pred>
bool pollUntil(Pred pred) {
    const auto deadline = std::chrono::steady_clock::now() + kGenerousWait;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A clock for Timing::clock that runs with the steady clock and can be pushed ahead.
class SkewClock {
  public:
    int64_t operator()() const { return steadyNs() + skew_->load(); }
    void advance(int64_t ns) const { skew_->fetch_add(ns); }
    std::function<int64_t()> function() const {
        return [skew = skew_] { return steadyNs() + skew->load(); };
    }

  private:
    std::shared_ptr<std::atomic<int64_t>> skew_ = std::make_shared<std::atomic<int64_t>>(0);
};

// A statistics line; the groups are the FEC repairs, NACKs and skipped frames.
inline const std::regex& statsLinePattern() {
    static const std::regex pattern(
        R"(^ *\d+ fps +\d+\.\d Mbps  e2e +-?\d+\.\d ms \(p95 +-?\d+\.\d\)  enc +-?\d+\.\d net )"
        R"(+-?\d+\.\d rtt +\d+\.\d  fec (\d+) nack (\d+) skip (\d+))"
        R"((  rate \d+\.\d/\d+\.\d Mbps)?(  \[relay\])?$)");
    return pattern;
}

// Sets an environment variable of this test process (each test runs in its own process).
inline void setEnvironment(const char* name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

}  // namespace ov::test
