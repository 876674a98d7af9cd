#pragma once
// A cap on log lines per source: a flood from one address must not turn into a flood of log
// lines. Each key may log `lines` lines per window; what it loses is counted, and its first
// line of a later window says how many were held back. Time comes in as a parameter; one
// thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

namespace ov {

constexpr size_t kLogLinesPerSource = 20;
constexpr std::chrono::seconds kLogWindow{60};

class LogBudget {
  public:
    using Clock = std::chrono::steady_clock;

    explicit LogBudget(size_t lines = kLogLinesPerSource, Clock::duration window = kLogWindow)
        : lines_(lines), window_(window) {}

    // The line to write for key, or nothing when key has used up its lines in this window.
    std::optional<std::string> admit(const std::string& key, std::string line,
                                     Clock::time_point now);

    uint64_t suppressed() const { return suppressed_; }  // lines held back in all

  private:
    struct Slot {
        Clock::time_point start;
        size_t used = 0;
        uint64_t held = 0;  // held back since the last line written
    };

    size_t lines_;
    Clock::duration window_;
    std::unordered_map<std::string, Slot> slots_;
    Clock::time_point lastSweep_{};
    uint64_t suppressed_ = 0;
};

}  // namespace ov
