#pragma once
// The candidate paths of one connection attempt with their measured round-trip times, and
// the rule that picks the one to connect on.
//
// Loop thread only; times are steady-clock nanoseconds passed in.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "net/path.hpp"

namespace ov {

constexpr uint64_t kInstantPathRtt = 5'000'000;       // a direct path this fast wins at once
constexpr uint64_t kAnswerWaitBase = 80'000'000;      // wait 3 x best + 80 ms after the first
constexpr uint64_t kAnswerWaitCap = 600'000'000;      // ... answer, but never more than 600 ms
constexpr uint64_t kProbingChooseBy = 3'000'000'000;  // choose at the latest 3 s into probing
constexpr uint64_t kProbingGiveUp = 5'000'000'000;    // no answer for 5 s: no path works
constexpr uint64_t kRelayPenalty = 3'000'000;         // a relay scores RTT + RTT / 10 + 3 ms

// Lower is better: a direct path scores its RTT, a relay path RTT + RTT / 10 + 3 ms.
uint64_t pathScore(const Path& path, uint64_t rtt);

class PathTable {
  public:
    enum class Verdict { Probe, Choose, Fail };
    struct Decision {
        Verdict verdict = Verdict::Probe;
        Path path;  // when Choose
    };

    void clear();
    // A candidate with no measurement yet; one already known keeps its RTT.
    void add(const Path& path);
    bool contains(const Path& path) const { return rtts_.count(path) != 0; }
    // A probe reply on path, rtt after its probe, received at now. A path keeps its smallest
    // RTT; an unknown path joins the table.
    void recordReply(const Path& path, uint64_t rtt, uint64_t now);

    // What to do at time now, elapsed after probing began.
    Decision decide(uint64_t now, uint64_t elapsed) const;

    // "direct 1.2.3.4:9000: 0.4 ms, relay via ...: 1.2 ms": every measured path in order.
    std::string describeMeasured() const;

    const std::map<Path, uint64_t>& entries() const { return rtts_; }
    bool empty() const { return rtts_.empty(); }
    bool anyAnswer() const { return anyAnswer_; }

  private:
    std::optional<Path> best() const;

    std::map<Path, uint64_t> rtts_;  // 0: no answer yet
    uint64_t firstAnswerAt_ = 0;
    bool anyAnswer_ = false;
};

}  // namespace ov
