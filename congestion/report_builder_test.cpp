/*
 * Drives ReportBuilder with hand-made times to pin down when a report is cut and what it then
 * holds. The first test covers the interval and the running totals, the second each kind of
 * arrival that cannot join an open report, and a full one. No clock is read, so results depend
 * only on the times passed in.
 */
#include "congestion/report_builder.hpp"

#include <gtest/gtest.h>

namespace ov {
namespace {

constexpr int64_t kMs = 1'000'000;
constexpr int64_t kStart = 5'000 * kMs;

TEST(ReportBuilder, ReportsEveryFiftyMillisecondsWithRunningCounts) {
    ReportBuilder b;
    EXPECT_FALSE(b.takeDue(kStart)) << "nothing arrived";
    EXPECT_FALSE(b.onDatagram(10, 1'000, kStart));
    // 3,000,400 ns after the base divides down to 3,000 µs, the offset expected below; the lost 11
    // shows only as the step from offset 0 to 2.
    EXPECT_FALSE(b.onDatagram(12, 500, kStart + 3 * kMs + 400));  // 11 was lost
    EXPECT_FALSE(b.takeDue(kStart + 49 * kMs));
    const std::optional<ReceiverReport> r = b.takeDue(kStart + 50 * kMs);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->reportNumber, 1u);
    EXPECT_EQ(r->baseSequence, 10u);
    EXPECT_EQ(r->baseArrivalNs, uint64_t(kStart));
    EXPECT_EQ(r->arrivals, (std::vector<ReportArrival>{{0, 0}, {2, 3'000}}));
    EXPECT_EQ(r->datagramsReceived, 2u);
    EXPECT_EQ(r->bytesReceived, 1'500u);
    EXPECT_EQ(r->highestSequence, 12u);
    // Age alone makes no report: the last one was closed, and only a new datagram opens another.
    EXPECT_FALSE(b.takeDue(kStart + 200 * kMs)) << "sent, and nothing new";
    b.onDatagram(13, 100, kStart + 210 * kMs);
    const std::optional<ReceiverReport> next = b.takeDue(kStart + 260 * kMs);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->reportNumber, 2u);
    EXPECT_EQ(next->datagramsReceived, 3u) << "counts run on across reports";
}

TEST(ReportBuilder, AReportIsCutWhenFullOrWhenAnArrivalDoesNotFitIt) {
    struct Case {
        const char* what;
        uint64_t sequence;
        int64_t arrivalNs;
    };
    // Against base 100 at kStart: 99 lies below the base, 65,536 is one more than a 16-bit offset
    // holds, and the last arrival gives -1,000 µs.
    for (const Case& c : {Case{"an older sequence number", 99, kStart + kMs},
                          Case{"a sequence number 65,536 ahead", 100 + 65'536, kStart + kMs},
                          Case{"an arrival before the base", 101, kStart - kMs}}) {
        SCOPED_TRACE(c.what);
        ReportBuilder b;
        b.onDatagram(100, 10, kStart);
        const std::optional<ReceiverReport> cut = b.onDatagram(c.sequence, 10, c.arrivalNs);
        ASSERT_TRUE(cut);
        EXPECT_EQ(cut->arrivals.size(), 1u);
        const std::optional<ReceiverReport> next = b.takeDue(c.arrivalNs + 60 * kMs);
        ASSERT_TRUE(next);
        EXPECT_EQ(next->baseSequence, c.sequence) << "the arrival starts the next report";
    }
    ReportBuilder b;
    std::optional<ReceiverReport> full;
    // Arrivals 1 µs apart keep both offsets small, so only the count can end this report.
    for (uint64_t s = 0; s < kMaxReportArrivals && !full; ++s)
        full = b.onDatagram(s, 10, kStart + int64_t(s) * 1'000);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->arrivals.size(), kMaxReportArrivals);
}

}  // namespace
}  // namespace ov
