// The rate controller in its loop, in virtual time (rate_loop_test_support.hpp): what it does
// when the link narrows, widens, loses at random, and when the reports stop or lie.

#include "congestion/rate_controller.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "congestion/rate_loop_test_support.hpp"
#include "congestion/report_builder.hpp"

namespace ov {
namespace {

using test::LinkConfig;
using test::RateLoop;
using test::RateStep;

constexpr int64_t kMbit = 1'000'000;
constexpr int64_t kCeiling = 15 * kMbit;
constexpr int64_t kFloor = 500'000;

LinkConfig link(int64_t bitsPerSecond, std::vector<RateStep> schedule = {}) {
    LinkConfig c;
    c.bitsPerSecond = bitsPerSecond;
    c.queueNs = 100 * test::kLoopMs;
    c.schedule = std::move(schedule);
    return c;
}

// Steady links: the target settles within 3 s under the link, using most of it, and the
// queue stays short; on a wide link it reaches the ceiling.
TEST(RateController, SettlesUnderASteadyLinkWithinThreeSeconds) {
    struct Case {
        int64_t linkBitsPerSecond;
        double lowShare;  // of the link (or of the ceiling when the link is wider)
        double highShare;
    };
    for (const Case& c : {Case{2 * kMbit, 0.6, 0.95}, Case{5 * kMbit, 0.6, 0.95},
                          Case{10 * kMbit, 0.6, 0.95}, Case{50 * kMbit, 0.99, 1.0}}) {
        SCOPED_TRACE(c.linkBitsPerSecond);
        RateLoop loop(link(c.linkBitsPerSecond));
        loop.runUntil(30);
        const double reference = double(std::min(c.linkBitsPerSecond, kCeiling));
        const double mean = loop.meanTarget(3, 30);
        EXPECT_GE(mean, c.lowShare * reference);
        EXPECT_LE(mean, c.highShare * reference);
        EXPECT_LE(loop.targetRange(3, 30).second, std::min(c.linkBitsPerSecond, kCeiling));
        // Half empty but for the keyframes (four frames' worth each 10 s) and the
        // overshoots that end each increase, never full.
        EXPECT_LE(loop.shareAbove(50 * test::kLoopMs, 3, 30), 0.05);
        EXPECT_LT(loop.maxQueueDelay(3, 30), 90 * test::kLoopMs);
        EXPECT_EQ(loop.overflows, 0u);
    }
}

TEST(RateController, ALinkThatDropsTo4MbitIsFollowedWithinThreeSecondsAndRecovers) {
    RateLoop loop(link(
        20 * kMbit, {{10 * test::kLoopSecond, 4 * kMbit}, {30 * test::kLoopSecond, 20 * kMbit}}));
    loop.runUntil(10);
    EXPECT_EQ(loop.targetRange(5, 10).first, kCeiling);
    loop.runUntil(50);
    const auto [low, high] = loop.targetRange(13, 30);
    EXPECT_LE(high, 4 * kMbit) << "under the narrow link from 3 s after the drop";
    EXPECT_GE(loop.meanTarget(13, 30), 0.6 * 4 * kMbit);
    EXPECT_GE(low, kFloor);
    EXPECT_LE(loop.shareAbove(40 * test::kLoopMs, 14, 30), 0.05) << "the queue drains";
    EXPECT_GE(loop.targetRange(48, 50).first, 8 * kMbit) << "and climbs again once it widens";
}

TEST(RateController, RandomLossAtASteadyDelayIsNotCongestion) {
    for (double loss : {2.0, 5.0}) {
        SCOPED_TRACE(loss);
        RateLoop loop(link(50 * kMbit), loss);
        loop.runUntil(30);
        EXPECT_GE(loop.targetRange(4, 30).first, 0.8 * kCeiling);
        EXPECT_NEAR(loop.controller.lossFraction(), loss / 100, loss / 100);
    }
    RateLoop congested(link(50 * kMbit), 40.0);
    congested.runUntil(10);
    EXPECT_LE(congested.targetRange(8, 10).second, kCeiling / 2) << "no repair keeps up with 40 %";
}

TEST(RateController, WhenReportsStopTheRateNoLongerRisesAndFollowsKeyframeRequests) {
    RateLoop loop(link(8 * kMbit));
    loop.runUntil(10);
    const int64_t before = loop.controller.targetBitsPerSecond();
    loop.reportsFlow = false;
    loop.runUntil(20);
    EXPECT_EQ(loop.controller.mode(), RateController::Mode::ReportsStopped);
    EXPECT_LE(loop.targetRange(11.5, 20).second, before);
    const int64_t held = loop.controller.targetBitsPerSecond();
    loop.controller.onKeyframeRequest(RateLoop::kStartNs + 20 * test::kLoopSecond);
    EXPECT_LT(loop.controller.targetBitsPerSecond(), held);
    EXPECT_GE(loop.controller.targetBitsPerSecond(), kFloor);
}

TEST(RateController, AClientWithoutReportsGetsTheCeilingThenFollowsItsSignals) {
    const int64_t t0 = RateLoop::kStartNs;
    RateController c({}, t0);
    EXPECT_LT(c.targetBitsPerSecond(), kCeiling) << "a cautious start";
    for (int64_t t = 0; t <= 1'100; t += 25)
        c.tick(t0 + t * test::kLoopMs);
    EXPECT_EQ(c.mode(), RateController::Mode::NoReports);
    EXPECT_EQ(c.targetBitsPerSecond(), kCeiling) << "as a host without rate control sends";
    RateController told({}, t0, /*expectReports=*/false);
    EXPECT_EQ(told.mode(), RateController::Mode::NoReports);
    EXPECT_EQ(told.targetBitsPerSecond(), kCeiling) << "one that said so at once";
    // A second with a fifth of the datagrams asked for again, then a keyframe request.
    c.onDatagramsSent(1'000);
    c.onResendsRequested(200);
    for (int64_t t = 1'100; t <= 2'200; t += 25)
        c.tick(t0 + t * test::kLoopMs);
    const int64_t afterResends = c.targetBitsPerSecond();
    EXPECT_LT(afterResends, kCeiling);
    c.onKeyframeRequest(t0 + 3'500 * test::kLoopMs);
    EXPECT_LT(c.targetBitsPerSecond(), afterResends);
    // Quiet seconds bring it back up.
    for (int64_t t = 3'500; t <= 40'000; t += 25)
        c.tick(t0 + t * test::kLoopMs);
    EXPECT_EQ(c.targetBitsPerSecond(), kCeiling);
}

// Reports that lie, repeat, flood or arrive from nowhere: the target stays within
// [floor, ceiling] and the pacing rate never falls to nothing.
TEST(RateController, AbsurdReportsKeepTheRateWithinItsBounds) {
    const int64_t t0 = RateLoop::kStartNs;
    SendHistory history;
    for (uint64_t s = 0; s < 2'000; ++s)
        history.add(s, t0 + int64_t(s) * 100'000, 1'150);
    auto report = [](uint32_t number, uint64_t base, uint64_t baseTime, uint32_t datagrams,
                     uint64_t highest, std::vector<ReportArrival> arrivals) {
        ReceiverReport r;
        r.reportNumber = number;
        r.baseSequence = base;
        r.baseArrivalNs = baseTime;
        r.datagramsReceived = datagrams;
        r.highestSequence = highest;
        r.bytesReceived = UINT64_MAX;
        r.arrivals = std::move(arrivals);
        return r;
    };
    std::vector<ReportArrival> full;
    for (uint16_t i = 0; i < kMaxReportArrivals; ++i)
        full.push_back({i, uint32_t(i) * 100});
    std::vector<ReportArrival> backwards;
    for (uint16_t i = 0; i < kMaxReportArrivals; ++i)
        backwards.push_back({i, uint32_t(kMaxReportArrivals - i) * 1'000'000});
    std::vector<ReportArrival> huge{{0, UINT32_MAX}, {1, 0}, {65535, 7}};

    RateController c({}, t0);
    int64_t t = t0;
    uint32_t number = 0;
    const std::vector<ReceiverReport> reports = {
        report(++number, 0, 0, 0, 0, {}),
        report(++number, 0, UINT64_MAX, UINT32_MAX, UINT64_MAX, full),
        report(++number, 100, 5, 0, uint64_t(1) << 40, backwards),
        report(++number, UINT64_MAX - 3, 1u << 30, 7, 3, huge),
        report(number, 0, 0, 0, 0, full),       // a repeat
        report(number - 10, 0, 0, 0, 0, full),  // an old one
        report(++number, 1'900, 0, 12, 1'999, full),
    };
    for (int round = 0; round < 200; ++round) {
        for (const ReceiverReport& r : reports) {
            ReceiverReport next = r;
            next.reportNumber += uint32_t(round) * 10;
            c.onReport(next, history, t);
            t += (round % 3 == 0) ? 1'000 : 20 * test::kLoopMs;  // floods, and now and then not
            c.tick(t);
            ASSERT_GE(c.targetBitsPerSecond(), kFloor);
            ASSERT_LE(c.targetBitsPerSecond(), kCeiling);
            ASSERT_GE(c.pacingBitsPerSecond(), kFloor);
        }
    }
    EXPECT_GT(c.reportsIgnored(), 0u);
    c.onReport(report(number + 5'000, 0, 0, 0, 0, full), history, t - 3'600 * test::kLoopSecond);
    EXPECT_GE(c.targetBitsPerSecond(), kFloor) << "a clock that went back an hour";
}

}  // namespace
}  // namespace ov

namespace ov {
namespace {

// A delay ramp of 25 ms over 100 ms (short of a standing queue) after 300 ms of steady delay:
// an overuse by its gradient. After a keyframe the host queued itself it holds the rate;
// without one it cuts it.
TEST(RateController, AKeyframesOwnBurstHoldsTheRateWhereOtherDelayGrowthCutsIt) {
    for (bool keyframe : {false, true}) {
        SCOPED_TRACE(keyframe ? "after a keyframe" : "no keyframe");
        const int64_t t0 = RateLoop::kStartNs;
        RateController c({}, t0);
        SendHistory history;
        ReportBuilder builder;
        int64_t before = 0;
        for (int64_t ms = 0; ms < 500; ++ms) {
            const int64_t now = t0 + ms * test::kLoopMs;
            if (ms == 300) {
                before = c.targetBitsPerSecond();
                if (keyframe)
                    c.onKeyframeQueued(60'000, now);
            }
            const double ramp = std::clamp(double(ms - 300), 0.0, 100.0) * 0.25;
            history.add(uint64_t(ms), now, 400);  // 3.2 Mbit/s, the start rate
            builder.onDatagram(uint64_t(ms), 400,
                               now + int64_t((10.0 + ramp) * double(test::kLoopMs)));
            if (auto report = builder.takeDue(now))
                c.onReport(*report, history, now + 10 * test::kLoopMs);
        }
        if (keyframe)
            EXPECT_GE(c.targetBitsPerSecond(), before);
        else
            EXPECT_LT(c.targetBitsPerSecond(), before);
        EXPECT_LT(c.standingQueueNs(), RateController::kStandingQueueLimitNs);
    }
}

}  // namespace
}  // namespace ov
