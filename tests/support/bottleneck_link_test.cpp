#include "tests/support/bottleneck_link.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "tests/support/stepped_clock.hpp"

namespace ov::test {
namespace {

constexpr int64_t kMs = 1'000'000;
constexpr int64_t kSecond = 1'000'000'000;
constexpr int64_t kMbit = 1'000'000;
constexpr size_t kDatagram = 1200;

// Offers datagrams of kDatagram bytes evenly at offeredBitsPerSecond for durationNs of
// virtual time and keeps when each admitted one leaves the link.
struct Offered {
    std::vector<int64_t> departures;
    int64_t startNs = 0;

    // Bits per second that left the link between fromNs and toNs after the start.
    double rateBetween(int64_t fromNs, int64_t toNs) const {
        int64_t bytes = 0;
        for (int64_t d : departures)
            bytes += d - startNs >= fromNs && d - startNs < toNs ? int64_t(kDatagram) : 0;
        return double(bytes) * 8 * kSecond / double(toNs - fromNs);
    }
};

Offered offer(BottleneckLink& link, SteppedClock& clock, int64_t offeredBitsPerSecond,
              int64_t durationNs) {
    Offered o;
    o.startNs = clock.now();
    const int64_t gapNs = int64_t(kDatagram) * 8 * kSecond / offeredBitsPerSecond;
    for (int64_t t = 0; t < durationNs; t += gapNs) {
        if (auto d = link.admit(clock.now(), kDatagram))
            o.departures.push_back(*d);
        clock.advance(gapNs);
    }
    return o;
}

TEST(BottleneckLink, SaturatedLinkDeliversItsRateAndQueuesNoLongerThanTheQueue) {
    for (int64_t mbit : {2, 5, 10, 20, 50}) {
        SteppedClock clock;
        BottleneckLink link({.bitsPerSecond = mbit * kMbit, .queueNs = 100 * kMs}, clock.now());
        const Offered o = offer(link, clock, mbit * kMbit * 3 / 2, 10 * kSecond);
        // After the queue has filled (the first second), the link runs at its rate.
        EXPECT_NEAR(o.rateBetween(1 * kSecond, 10 * kSecond), double(mbit * kMbit),
                    0.01 * double(mbit * kMbit))
            << mbit << " Mbit/s";
        // A third of what is offered does not fit.
        const LinkCounters& c = link.counters();
        EXPECT_NEAR(double(c.queueDropped) / double(c.queueDropped + c.admitted), 1.0 / 3, 0.02)
            << mbit << " Mbit/s";
        EXPECT_EQ(c.queueDroppedBytes, c.queueDropped * kDatagram);
        // Waiting never exceeds the queue's 100 ms plus the datagram being sent.
        const int64_t oneDatagramNs = int64_t(kDatagram) * 8 * kSecond / (mbit * kMbit);
        EXPECT_LE(c.maxQueueDelayNs, 100 * kMs + oneDatagramNs) << mbit << " Mbit/s";
        EXPECT_GT(c.maxQueueDelayNs, 90 * kMs) << mbit << " Mbit/s";
    }
}

TEST(BottleneckLink, LinkBelowItsRateAddsNoQueueDelay) {
    SteppedClock clock;
    BottleneckLink link({.bitsPerSecond = 10 * kMbit}, clock.now());
    const Offered o = offer(link, clock, 8 * kMbit, 2 * kSecond);
    EXPECT_EQ(link.counters().queueDropped, 0u);
    EXPECT_EQ(link.counters().maxQueueDelayNs, 0);
    EXPECT_NEAR(o.rateBetween(0, 2 * kSecond), 8.0 * kMbit, 0.01 * 8 * kMbit);
}

TEST(BottleneckLink, BurstOverTheQueueIsDroppedAtTheTail) {
    struct Case {
        LinkConfig config;
        size_t admitted;  // the one being sent and those that fill the queue
    };
    // 1000-byte datagrams at 4 Mbit/s take 2 ms each; 100 ms of queue hold 50,000 bytes.
    const Case cases[] = {
        {{.bitsPerSecond = 4 * kMbit, .queueNs = 100 * kMs}, 51},
        {{.bitsPerSecond = 4 * kMbit, .queueBytes = 10'000}, 11},
    };
    for (const Case& k : cases) {
        SteppedClock clock;
        BottleneckLink link(k.config, clock.now());
        std::vector<bool> admitted;
        std::vector<int64_t> departures;
        for (int i = 0; i < 100; ++i) {
            const auto d = link.admit(clock.now(), 1000);
            admitted.push_back(d.has_value());
            if (d)
                departures.push_back(*d - clock.now());
        }
        for (size_t i = 0; i < admitted.size(); ++i)
            EXPECT_EQ(admitted[i], i < k.admitted) << i;
        ASSERT_EQ(departures.size(), k.admitted);
        for (size_t i = 0; i < departures.size(); ++i)
            EXPECT_EQ(departures[i], int64_t(i + 1) * 2 * kMs) << i;
        EXPECT_EQ(link.counters().queueDropped, 100 - k.admitted);
        EXPECT_EQ(link.counters().queueDroppedBytes, (100 - k.admitted) * 1000);
        EXPECT_EQ(link.queuedBytes(clock.now()), (k.admitted - 1) * 1000);
        // Once half has drained, half as much again fits.
        clock.advance(int64_t(k.admitted / 2) * 2 * kMs);
        int again = 0;
        while (link.admit(clock.now(), 1000))
            ++again;
        EXPECT_EQ(again, int(k.admitted / 2)) << k.admitted;
    }
}

TEST(BottleneckLink, ScheduleStepsChangeTheRate) {
    SteppedClock clock;
    BottleneckLink link({.queueNs = 100 * kMs, .schedule = parseRateSchedule("0:20,2:4,4:20")},
                        clock.now());
    EXPECT_EQ(link.bitsPerSecondAt(clock.now()), 20 * kMbit);
    EXPECT_EQ(link.bitsPerSecondAt(clock.now() + 3 * kSecond), 4 * kMbit);
    const Offered o = offer(link, clock, 30 * kMbit, 6 * kSecond);
    // Each window leaves out the queue's drain after a change.
    EXPECT_NEAR(o.rateBetween(200 * kMs, 2 * kSecond), 20.0 * kMbit, 0.2 * kMbit);
    EXPECT_NEAR(o.rateBetween(2200 * kMs, 4 * kSecond), 4.0 * kMbit, 0.04 * kMbit);
    EXPECT_NEAR(o.rateBetween(4200 * kMs, 6 * kSecond), 20.0 * kMbit, 0.2 * kMbit);
}

TEST(BottleneckLink, DatagramAcrossARateChangeIsSentAtBothRates) {
    SteppedClock clock;
    BottleneckLink link(
        {.bitsPerSecond = 10 * kMbit, .schedule = {{.atNs = kMs / 2, .bitsPerSecond = 1 * kMbit}}},
        clock.now());
    // 10,000 bits: 5,000 in the first 0.5 ms at 10 Mbit/s, the rest in 5 ms at 1 Mbit/s.
    EXPECT_EQ(link.admit(clock.now(), 1250), clock.now() + 5 * kMs + kMs / 2);
}

TEST(BottleneckLink, UnlimitedLinkPassesEverythingAtOnce) {
    SteppedClock clock;
    BottleneckLink link({}, clock.now());
    for (int i = 0; i < 1000; ++i)
        EXPECT_EQ(link.admit(clock.now(), 1400), clock.now());
    EXPECT_EQ(link.counters().queueDropped, 0u);
    // A schedule may lift the limit for a while.
    BottleneckLink stepped(
        {.bitsPerSecond = 1 * kMbit, .schedule = {{.atNs = kSecond, .bitsPerSecond = 0}}},
        clock.now());
    EXPECT_EQ(stepped.admit(clock.now(), 1250), clock.now() + 10 * kMs);
    clock.advance(kSecond);
    EXPECT_EQ(stepped.admit(clock.now(), 1250), clock.now());
}

TEST(BottleneckLink, ReconfiguredLinkKeepsWhatIsQueued) {
    SteppedClock clock;
    BottleneckLink link({.bitsPerSecond = 1 * kMbit}, clock.now());
    EXPECT_EQ(link.admit(clock.now(), 1250), clock.now() + 10 * kMs);
    link.reconfigure({.bitsPerSecond = 10 * kMbit}, clock.now());
    // The next waits for the first, then goes at the new rate.
    EXPECT_EQ(link.admit(clock.now(), 1250), clock.now() + 11 * kMs);
}

TEST(BottleneckLink, ParsesRateSchedules) {
    const std::vector<RateStep> steps = parseRateSchedule("0:20,5:4,10.5:0.5,12:0");
    const std::vector<std::pair<int64_t, int64_t>> expected = {
        {0, 20 * kMbit}, {5 * kSecond, 4 * kMbit}, {10'500 * kMs, kMbit / 2}, {12 * kSecond, 0}};
    ASSERT_EQ(steps.size(), expected.size());
    for (size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(steps[i].atNs, expected[i].first) << i;
        EXPECT_EQ(steps[i].bitsPerSecond, expected[i].second) << i;
    }
    for (const char* bad : {"", "5", "0:20,", "0:20,0:4", "5:4,2:20", "-1:4", "0:-4", "0:x", "a:4",
                            "0:20;5:4", "0:1e9", "1e9:1"})
        EXPECT_THROW(parseRateSchedule(bad), std::invalid_argument) << bad;
}

}  // namespace
}  // namespace ov::test
