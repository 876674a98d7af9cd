#include "session/path_table.hpp"

#include <algorithm>
#include <cstdio>

namespace ov {

uint64_t pathScore(const Path& path, uint64_t rtt) {
    return path.relay ? rtt + rtt / 10 + kRelayPenalty : rtt;
}

void PathTable::clear() {
    rtts_.clear();
    firstAnswerAt_ = 0;
    anyAnswer_ = false;
}

void PathTable::add(const Path& path) {
    rtts_.emplace(path, 0);
}

void PathTable::recordReply(const Path& path, uint64_t rtt, uint64_t now) {
    // A reply within the clock's resolution still counts as an answer.
    rtt = std::max<uint64_t>(rtt, 1);
    uint64_t& held = rtts_[path];
    if (held == 0 || held > rtt)
        held = rtt;
    if (!anyAnswer_) {
        anyAnswer_ = true;
        firstAnswerAt_ = now;
    }
}

std::optional<Path> PathTable::best() const {
    std::optional<Path> chosen;
    uint64_t bestScore = 0;
    for (const auto& [path, rtt] : rtts_) {
        if (rtt == 0)
            continue;
        const uint64_t score = pathScore(path, rtt);
        if (!chosen || score < bestScore) {  // on equal scores the first in order stays
            chosen = path;
            bestScore = score;
        }
    }
    return chosen;
}

PathTable::Decision PathTable::decide(uint64_t now, uint64_t elapsed) const {
    const Decision probe{Verdict::Probe, {}};
    const Decision fail{Verdict::Fail, {}};
    if (!anyAnswer_)
        return elapsed > kProbingGiveUp ? fail : probe;

    // The fastest direct path that answers within 5 ms needs no comparison.
    std::optional<Path> instant;
    uint64_t instantRtt = 0;
    uint64_t fastest = 0;
    for (const auto& [path, rtt] : rtts_) {
        if (rtt == 0)
            continue;
        if (fastest == 0 || rtt < fastest)
            fastest = rtt;
        if (!path.relay && rtt <= kInstantPathRtt && (!instant || rtt < instantRtt)) {
            instant = path;
            instantRtt = rtt;
        }
    }
    if (instant)
        return {Verdict::Choose, *instant};

    if (fastest == 0)
        return elapsed > kProbingGiveUp ? fail : probe;
    const uint64_t wait = std::min(
        fastest > kAnswerWaitCap ? kAnswerWaitCap : 3 * fastest + kAnswerWaitBase, kAnswerWaitCap);
    const uint64_t sinceFirst = now >= firstAnswerAt_ ? now - firstAnswerAt_ : 0;
    if (sinceFirst > wait || elapsed > kProbingChooseBy)
        return {Verdict::Choose, *best()};
    return probe;
}

std::string PathTable::describeMeasured() const {
    std::string text;
    for (const auto& [path, rtt] : rtts_) {
        if (rtt == 0)
            continue;
        if (!text.empty())
            text += ", ";
        char ms[32];
        std::snprintf(ms, sizeof ms, ": %.1f ms", static_cast<double>(rtt) / 1e6);
        text += describePath(path) + ms;
    }
    return text;
}

}  // namespace ov
