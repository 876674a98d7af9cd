#include "session/path_table.hpp"

#include <gtest/gtest.h>

namespace ov {
namespace {

constexpr uint64_t kMs = 1'000'000;
constexpr uint64_t kStart = 5'000'000 * kMs;  // when probing began

const Path kDirectA = Path::direct({0xC0A80114, 9000});   // 192.168.1.20:9000
const Path kDirectB = Path::direct({0xCB007105, 40000});  // 203.0.113.5:40000
const Path kRelay = Path::relayed({0xCB007105, 21116}, 77);

using Verdict = PathTable::Verdict;

// A reply on path rtt after a probe sent at kStart + sentMs.
void reply(PathTable& t, const Path& p, uint64_t sentMs, uint64_t rttMs) {
    t.recordReply(p, rttMs * kMs, kStart + (sentMs + rttMs) * kMs);
}

PathTable::Decision at(const PathTable& t, uint64_t ms) {
    return t.decide(kStart + ms * kMs, ms * kMs);
}

TEST(PathScore, RelayPaysATenthAndThreeMilliseconds) {
    EXPECT_EQ(pathScore(kDirectA, 40 * kMs), 40 * kMs);
    EXPECT_EQ(pathScore(kRelay, 30 * kMs), 36 * kMs);
    EXPECT_EQ(pathScore(kRelay, 40 * kMs), 47 * kMs);
    EXPECT_EQ(pathScore(kRelay, 15), 15 + 1 + 3 * kMs);  // integer tenth
}

TEST(PathTable, FastDirectPathIsChosenAtOnce) {
    PathTable t;
    t.add(kDirectA);
    t.add(kRelay);
    reply(t, kRelay, 0, 1);
    EXPECT_EQ(at(t, 2).verdict, Verdict::Probe);
    reply(t, kDirectA, 0, 4);
    const auto d = at(t, 4);
    EXPECT_EQ(d.verdict, Verdict::Choose);
    EXPECT_EQ(d.path, kDirectA);
}

TEST(PathTable, ScoresDecideBetweenRelayAndDirect) {
    struct Case {
        uint64_t relayMs, directMs;
        Path winner;
    };
    const Case cases[] = {
        {30, 40, kRelay},    // 36 beats 40
        {40, 45, kDirectB},  // 47 loses to 45
        {10, 14, kDirectB},  // 14 against 10 + 1 + 3: equal, and the direct path comes first
    };
    for (const auto& c : cases) {
        PathTable t;
        t.add(kDirectB);
        t.add(kRelay);
        reply(t, kRelay, 0, c.relayMs);
        reply(t, kDirectB, 0, c.directMs);
        const auto d = at(t, 3001);
        EXPECT_EQ(d.verdict, Verdict::Choose);
        EXPECT_EQ(d.path, c.winner) << c.relayMs << " vs " << c.directMs;
    }
}

TEST(PathTable, WaitsThreeTimesTheBestPlusEightyAfterTheFirstAnswer) {
    PathTable t;
    t.add(kDirectB);
    reply(t, kDirectB, 0, 20);  // first answer at 20 ms
    EXPECT_EQ(at(t, 20 + 140).verdict, Verdict::Probe);
    EXPECT_EQ(at(t, 20 + 141).verdict, Verdict::Choose);
}

TEST(PathTable, WaitIsCappedAtSixHundredMilliseconds) {
    PathTable t;
    t.add(kDirectB);
    reply(t, kDirectB, 0, 300);
    EXPECT_EQ(at(t, 300 + 600).verdict, Verdict::Probe);
    EXPECT_EQ(at(t, 300 + 601).verdict, Verdict::Choose);
}

TEST(PathTable, ChoosesThreeSecondsIntoProbingWhateverTheWait) {
    PathTable t;
    t.add(kDirectB);
    reply(t, kDirectB, 2800, 100);  // first answer at 2.9 s
    EXPECT_EQ(at(t, 3000).verdict, Verdict::Probe);
    EXPECT_EQ(at(t, 3001).verdict, Verdict::Choose);
}

TEST(PathTable, NoAnswerForFiveSecondsFails) {
    PathTable t;
    t.add(kDirectA);
    t.add(kRelay);
    EXPECT_EQ(at(t, 5000).verdict, Verdict::Probe);
    EXPECT_EQ(at(t, 5001).verdict, Verdict::Fail);
}

TEST(PathTable, PathKeepsItsSmallestRtt) {
    PathTable t;
    t.add(kDirectA);
    reply(t, kDirectA, 0, 9);
    reply(t, kDirectA, 40, 12);
    reply(t, kDirectA, 80, 7);
    EXPECT_EQ(t.entries().at(kDirectA), 7 * kMs);
}

TEST(PathTable, ReplyFromUnknownPathJoinsTheTable) {
    PathTable t;
    reply(t, kDirectB, 0, 8);
    EXPECT_TRUE(t.contains(kDirectB));
    EXPECT_TRUE(t.anyAnswer());
}

TEST(PathTable, AddKeepsAMeasurement) {
    PathTable t;
    reply(t, kDirectB, 0, 8);
    t.add(kDirectB);
    EXPECT_EQ(t.entries().at(kDirectB), 8 * kMs);
}

TEST(PathTable, InstantAnswerStillCountsAsMeasured) {
    PathTable t;
    t.add(kDirectA);
    t.recordReply(kDirectA, 0, kStart);
    EXPECT_EQ(at(t, 0).verdict, Verdict::Choose);
}

TEST(PathTable, DescribesMeasuredPathsInTableOrder) {
    PathTable t;
    t.add(kRelay);
    t.add(kDirectA);
    t.add(kDirectB);  // never answers: left out
    t.recordReply(kRelay, 1'250'000, kStart);
    t.recordReply(kDirectA, 40'040'000, kStart);
    EXPECT_EQ(t.describeMeasured(),
              "direct 192.168.1.20:9000: 40.0 ms, relay via 203.0.113.5:21116: 1.2 ms");
}

TEST(PathTable, ClearForgetsAnswers) {
    PathTable t;
    reply(t, kDirectA, 0, 8);
    t.clear();
    EXPECT_TRUE(t.empty());
    EXPECT_FALSE(t.anyAnswer());
}

}  // namespace
}  // namespace ov
