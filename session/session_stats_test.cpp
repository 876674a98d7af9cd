#include "session/session_stats.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace ov {
namespace {

constexpr uint64_t kSecond = 1'000'000'000;

std::vector<double> oneTo(int n) {
    std::vector<double> v(n);
    std::iota(v.begin(), v.end(), 1.0);
    return v;
}

TEST(SeriesSummary, KnownSamples) {
    struct Case {
        std::vector<double> samples;
        double avg, p50, p95, max;
        size_t n;
    };
    const Case cases[] = {
        {{1, 2, 3, 4}, 2.5, 3, 4, 4, 4},  // p95 at index min(3, 3)
        {{4, 3, 1, 2}, 2.5, 3, 4, 4, 4},  // order of recording does not matter
        {oneTo(20), 10.5, 11, 20, 20, 20}, {oneTo(100), 50.5, 51, 96, 100, 100},
        {{7.5}, 7.5, 7.5, 7.5, 7.5, 1},    {{}, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const SeriesSummary s = summarizeSeries(c.samples);
        EXPECT_DOUBLE_EQ(s.avg, c.avg);
        EXPECT_DOUBLE_EQ(s.p50, c.p50);
        EXPECT_DOUBLE_EQ(s.p95, c.p95);
        EXPECT_DOUBLE_EQ(s.max, c.max);
        EXPECT_EQ(s.n, c.n);
    }
}

TEST(StatsLine, SixtyFramesAndTenMegabits) {
    StatsLineInput in;
    in.frames = 60;
    in.bytes = 1'250'000;
    in.endToEnd = summarizeSeries({30, 40, 50});
    in.encode = summarizeSeries({4.3});
    in.network = summarizeSeries({1.5, 2.5});
    in.rtt = summarizeSeries({0.8});
    in.repairs = {3, 12, 1, 0};
    EXPECT_EQ(formatStatsLine(in),
              " 60 fps  10.0 Mbps  e2e  40.0 ms (p95  50.0)  enc  4.3 net  2.0 rtt   0.8  fec 3 "
              "nack 12 skip 1");
}

TEST(StatsLine, EmptyWindowsStillPrint) {
    EXPECT_EQ(formatStatsLine({}),
              "  0 fps   0.0 Mbps  e2e   0.0 ms (p95   0.0)  enc  0.0 net  0.0 rtt   0.0  fec 0 "
              "nack 0 skip 0");
}

TEST(StatsLine, RelayPathIsMarked) {
    StatsLineInput in;
    in.relay = true;
    const std::string line = formatStatsLine(in);
    ASSERT_GE(line.size(), 9u);
    EXPECT_EQ(line.substr(line.size() - 9), "  [relay]");
}

TEST(SummaryText, KnownSamples) {
    const std::string text =
        formatSummary(summarizeSeries({1, 2, 3, 4}), summarizeSeries({}),
                      summarizeSeries(oneTo(20)), summarizeSeries({0.5}), {5, 17, 2, 1}, 3);
    EXPECT_EQ(text,
              "end-to-end  avg   2.50  p50   3.00  p95   4.00  max   4.00 ms  (n=4)\n"
              "encode      avg   0.00  p50   0.00  p95   0.00  max   0.00 ms  (n=0)\n"
              "network     avg  10.50  p50  11.00  p95  20.00  max  20.00 ms  (n=20)\n"
              "rtt         avg   0.50  p50   0.50  p95   0.50  max   0.50 ms  (n=1)\n"
              "FEC repairs 5 \xC2\xB7 NACKs 17 \xC2\xB7 skipped 2 \xC2\xB7 gave up 1 \xC2\xB7 "
              "keyframe requests 3\n");
}

TEST(SessionStats, LineEmptiesWindowsAndZeroesRates) {
    SessionStats stats;
    stats.connected(10 * kSecond);
    for (int i = 0; i < 60; ++i)
        stats.addFrame();
    stats.addBytes(1'000'000);
    stats.addBytes(250'000);
    stats.record(Series::Rtt, 2.0, 11 * kSecond);
    const std::string first = stats.takeLine({}, false);
    EXPECT_EQ(first.substr(0, 19), " 60 fps  10.0 Mbps ");
    EXPECT_TRUE(stats.window(Series::Rtt).empty());
    EXPECT_EQ(stats.frames(), 0u);
    EXPECT_EQ(stats.bytes(), 0u);
    EXPECT_EQ(stats.takeLine({}, false).substr(0, 19), "  0 fps   0.0 Mbps ");
}

TEST(SessionStats, WarmUpSamplesStayOutOfTheSummary) {
    SessionStats stats;
    const uint64_t connectedAt = 100 * kSecond;
    stats.connected(connectedAt);
    stats.record(Series::EndToEnd, 1.0, connectedAt + kSecond);
    stats.record(Series::EndToEnd, 2.0, connectedAt + kSummaryWarmUp);  // not yet "more than"
    stats.record(Series::EndToEnd, 3.0, connectedAt + kSummaryWarmUp + 1);
    EXPECT_EQ(stats.window(Series::EndToEnd), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(stats.series(Series::EndToEnd), (std::vector<double>{3}));

    // A reconnection starts the warm-up again but keeps what the summary holds.
    stats.connected(200 * kSecond);
    stats.record(Series::EndToEnd, 4.0, 200 * kSecond + kSecond);
    EXPECT_EQ(stats.series(Series::EndToEnd), (std::vector<double>{3}));
    stats.takeLine({}, false);
    EXPECT_EQ(stats.series(Series::EndToEnd), (std::vector<double>{3}));
}

TEST(SessionStats, SamplesBeforeAnyConnectionStayInTheWindowOnly) {
    SessionStats stats;
    stats.record(Series::Network, 5.0, 50 * kSecond);
    EXPECT_EQ(stats.window(Series::Network).size(), 1u);
    EXPECT_TRUE(stats.series(Series::Network).empty());
}

TEST(SessionStats, SummaryTextCountsKeyframeRequests) {
    SessionStats stats;
    stats.addKeyframeRequest();
    stats.addKeyframeRequest();
    const std::string text = stats.summaryText({1, 2, 3, 4});
    EXPECT_NE(text.find("FEC repairs 1 \xC2\xB7 NACKs 2 \xC2\xB7 skipped 3 \xC2\xB7 gave up 4 "
                        "\xC2\xB7 keyframe requests 2\n"),
              std::string::npos);
}

}  // namespace
}  // namespace ov
