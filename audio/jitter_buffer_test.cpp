#include "audio/jitter_buffer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

namespace ov {
namespace {

constexpr int64_t kMs = 1'000'000;
constexpr int64_t kOffsetNs = 1'000'000 * kMs;  // the host's clock runs 1000 s ahead of ours
constexpr int64_t kOutputDelayNs = 15 * kMs;
constexpr int kFrame = 480;

// Each sample says where it is in the stream, so the output shows drops and repeats.
float valueOf(int64_t index) {
    return float(index % 100'000) / 100'000.0f;
}

int64_t indexOf(float v) {
    return std::lround(double(v) * 100'000.0);
}

// A host sending 10 ms frames and a device pulling 10 ms every 10 ms, in virtual time.
struct Link {
    JitterBuffer buffer;
    std::function<int64_t(int64_t frame)> transitNs = [](int64_t) { return 30 * kMs; };
    std::function<bool(int64_t frame)> lost = [](int64_t) { return false; };
    double hostRate = 1.0;    // the host's sample clock against ours
    double deviceRate = 1.0;  // the viewer's device clock against ours
    // How much later than its slot each pull comes (a device that pulls unevenly).
    std::function<int64_t(int64_t fill)> pullLateNs = [](int64_t) { return 0; };
    std::vector<float> played;
    std::vector<int64_t> delays;  // per fill, once sound plays

    int64_t frame = 0, fill = 0;  // the next of each

    // Runs on until local time endNs; frame i is captured at i * 10 ms / hostRate.
    void run(int64_t endNs) {
        buffer.setClockOffset(kOffsetNs);
        std::vector<float> samples(2 * kFrame), out(2 * kFrame);
        for (;;) {
            const int64_t captureNs = int64_t(double(frame * 10 * kMs) / hostRate);
            const int64_t arriveNs = captureNs + 10 * kMs + transitNs(frame);
            const int64_t fillNs =
                3 * kMs + int64_t(double(fill * 10 * kMs) / deviceRate) + pullLateNs(fill);
            if (std::min(arriveNs, fillNs) >= endNs)
                return;
            if (arriveNs <= fillNs) {
                if (!lost(frame)) {
                    for (int i = 0; i < kFrame; ++i)
                        samples[2 * i] = samples[2 * i + 1] = valueOf(frame * kFrame + i);
                    buffer.push(frame * kFrame, samples, captureNs + kOffsetNs, arriveNs, true);
                }
                ++frame;
            } else {
                buffer.fill(out, fillNs, kOutputDelayNs);
                played.insert(played.end(), out.begin(), out.end());
                if (buffer.stats().playedSamples > 0)
                    delays.push_back(buffer.lastDelayNs());
                ++fill;
            }
        }
    }

    // Sample-to-sample steps of the left channel from sample `from` on: 1 when playing on.
    std::vector<int64_t> steps(size_t from) const {
        std::vector<int64_t> s;
        for (size_t i = 2 * from + 2; i < played.size(); i += 2)
            s.push_back(indexOf(played[i]) - indexOf(played[i - 2]));
        return s;
    }
};

TEST(JitterBuffer, ASteadyStreamPlaysEverySampleOnceAtTheTargetDelay) {
    Link link;
    link.run(5'000 * kMs);
    // 30 ms on the network, 10 ms of frame, the device's 15 ms and the margin.
    const int64_t target = 40 * kMs + kOutputDelayNs + JitterBuffer::kMarginNs;
    EXPECT_EQ(link.buffer.targetDelayNs(kOutputDelayNs), target);
    EXPECT_NEAR(double(link.delays.back()), double(target), 0.5 * kMs);
    int wrong = 0;
    for (int64_t step : link.steps(48'000))         // after the first second
        wrong += step != 1 && step != 1 - 100'000;  // the marker's wrap
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(link.buffer.stats().stretchedSamples, 0u);
    EXPECT_EQ(link.buffer.stats().droppedSamples, 0u);
    EXPECT_LE(link.buffer.bufferedSamples(), size_t(48 * 60));  // what the delay needs
}

TEST(JitterBuffer, JitterIsCoveredByThe95thPercentile) {
    Link link;
    std::mt19937 rng(23);
    std::vector<int64_t> transits(1000);
    for (int64_t& t : transits)
        t = (20 + int64_t(rng() % 41)) * kMs;  // 20 to 60 ms, in no order
    link.transitNs = [&](int64_t i) { return transits[size_t(i % 1000)]; };
    link.run(8'000 * kMs);
    const JitterBuffer::Stats& s = link.buffer.stats();
    // Beyond the first second, fewer than 2 % of samples come too late to play.
    EXPECT_LT(double(s.silentSamples), 48'000 + 0.02 * double(s.playedSamples));
    const int64_t target = link.buffer.targetDelayNs(kOutputDelayNs);
    EXPECT_GE(target, 10 * kMs + 56 * kMs + kOutputDelayNs + JitterBuffer::kMarginNs);
    EXPECT_LE(target, 10 * kMs + 61 * kMs + kOutputDelayNs + JitterBuffer::kMarginNs);
    EXPECT_NEAR(double(link.delays.back()), double(target), 3.0 * kMs);
}

TEST(JitterBuffer, FollowsTheVideoDelay) {
    for (int64_t video : {150 * kMs, 95 * kMs}) {  // one jump, one stretched approach
        SCOPED_TRACE(video);
        Link link;
        link.buffer.setVideoDelay(video);
        link.run(1'000 * kMs);
        link.buffer.setVideoDelay(video);
        link.run(15'000 * kMs);
        EXPECT_NEAR(double(link.delays.back()), double(video), 2.0 * kMs);
        // Past the video's delay the buffer's own need wins again.
        link.buffer.setVideoDelay(5 * kMs);
        EXPECT_EQ(link.buffer.targetDelayNs(kOutputDelayNs),
                  40 * kMs + kOutputDelayNs + JitterBuffer::kMarginNs);
        link.buffer.setVideoDelay(10'000 * kMs);
        EXPECT_EQ(link.buffer.targetDelayNs(kOutputDelayNs), JitterBuffer::kMaxDelayNs);
    }
}

// Sound cards and the host's clock never run at quite the same speed: 0.2 % apart either
// way the delay holds, by dropping or repeating a sample now and then, without a jump.
TEST(JitterBuffer, ClockDriftIsTakenUpSilently) {
    struct Case {
        double host, device;
    };
    for (Case c : {Case{1.002, 1.0}, Case{0.998, 1.0}, Case{1.0, 1.002}, Case{1.0, 0.998}}) {
        SCOPED_TRACE(std::to_string(c.host) + " " + std::to_string(c.device));
        Link link;
        link.hostRate = c.host;
        link.deviceRate = c.device;
        link.run(30'000 * kMs);
        const JitterBuffer::Stats& s = link.buffer.stats();
        EXPECT_GT(s.stretchedSamples, 0u);
        EXPECT_EQ(s.jumps, 0u);
        const int64_t target = link.buffer.targetDelayNs(kOutputDelayNs);
        for (size_t i = link.delays.size() / 2; i < link.delays.size(); ++i)
            ASSERT_NEAR(double(link.delays[i]), double(target), 4.0 * kMs) << i;
        EXPECT_LE(link.buffer.bufferedSamples(), size_t(48 * 100));
    }
}

// Sound servers pull two buffers at once and then pause, or at uneven moments: that must
// not bend the pitch (each such stretch shifts a tone by half a percent).
TEST(JitterBuffer, UnevenPullsLeaveTheSoundAlone) {
    std::mt19937 rng(5);
    std::vector<int64_t> late(4096);
    for (int64_t& l : late)
        l = int64_t(rng() % 9) * kMs;  // 0 to 8 ms late, in no order
    struct Case {
        const char* name;
        std::function<int64_t(int64_t)> late;
    };
    const Case cases[] = {
        {"pairs", [](int64_t f) { return f % 2 == 0 ? 9 * kMs : 0; }},
        {"random", [&](int64_t f) { return late[size_t(f % 4096)]; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Link link;
        link.pullLateNs = c.late;
        link.run(3'000 * kMs);  // the uneven start is taken up, then playout settles
        const uint64_t settling = link.buffer.stats().stretchedSamples;
        const size_t from = link.played.size() / 2;
        link.run(13'000 * kMs);
        EXPECT_EQ(link.buffer.stats().stretchedSamples, settling);
        int wrong = 0;
        for (int64_t step : link.steps(from))
            wrong += step != 1 && step != 1 - 100'000;
        EXPECT_EQ(wrong, 0);
    }
}

TEST(JitterBuffer, LostFramesLeaveSilenceAndTheRestStaysOnTime) {
    Link link;
    link.lost = [](int64_t i) { return i % 20 == 7; };  // 5 %
    link.run(5'000 * kMs);
    const JitterBuffer::Stats& s = link.buffer.stats();
    size_t zeros = 0, total = 0;
    for (size_t i = 2 * 48'000; i < link.played.size(); i += 2, ++total)
        zeros += link.played[i] == 0.0f;
    EXPECT_NEAR(double(zeros) / double(total), 0.05, 0.002);
    for (int64_t step : link.steps(48'000))  // the sound around the holes stays in place
        if (step > 1 && step < 480)
            ADD_FAILURE() << "a gap of " << step;
    EXPECT_NEAR(double(link.delays.back()), double(link.buffer.targetDelayNs(kOutputDelayNs)),
                0.5 * kMs);
    EXPECT_EQ(s.jumps, 0u);
}

TEST(JitterBuffer, LateFramesAreDroppedNotPlayedLate) {
    Link link;
    // Every tenth frame is held up by 200 ms: by then its time has passed.
    link.transitNs = [](int64_t i) { return i % 10 == 5 ? 230 * kMs : 30 * kMs; };
    link.run(5'000 * kMs);
    EXPECT_GT(link.buffer.stats().droppedSamples, 0u);
    int repeats = 0;
    for (int64_t step : link.steps(48'000))
        repeats += step <= 0 && step != 1 - 100'000;
    EXPECT_EQ(repeats, 0);
}

// Whatever a hostile host sends as positions and times, the buffer stays bounded and its
// output finite.
TEST(JitterBuffer, HostilePositionsKeepItBounded) {
    JitterBuffer b;
    std::mt19937_64 rng(7);
    std::vector<float> frame(2 * kFrame, 0.25f), out(2 * 1024);
    const int64_t cases[] = {0, 1, -1, INT64_MAX / 4, INT64_MIN / 4, 480 * 100, 480 * 100};
    int64_t now = 0;
    for (int round = 0; round < 3000; ++round) {
        const int64_t index = round % 3 == 0 ? cases[rng() % 7] : int64_t(rng() % 2'000'000);
        const int64_t capture = round % 5 == 0 ? int64_t(rng() >> 2) : now;
        b.push(index, frame, capture, now, round % 2 == 0);
        if (round % 4 == 0) {
            b.fill(out, now, kOutputDelayNs);
            for (float v : out)
                ASSERT_TRUE(std::isfinite(v));
        }
        ASSERT_LE(b.bufferedSamples(), size_t(48'000));
        now += 3 * kMs;
    }
    // A steady stream afterwards plays again.
    for (int i = 0; i < 300; ++i) {
        b.push(int64_t(i) * kFrame, frame, now, now, true);
        now += 10 * kMs;
        b.fill(std::span<float>(out.data(), 2 * kFrame), now, kOutputDelayNs);
    }
    EXPECT_GT(b.stats().playedSamples, 0u);
}

TEST(JitterBuffer, NothingPlaysBeforeItsTimeOrWithoutAStream) {
    JitterBuffer b;
    std::vector<float> out(2 * kFrame, 1.0f);
    b.fill(out, 0, kOutputDelayNs);
    for (float v : out)
        ASSERT_EQ(v, 0.0f);
    std::vector<float> frame(2 * kFrame, 0.5f);
    b.push(0, frame, 0, 30 * kMs, true);  // transit 30 ms: due 65 ms after capture
    b.fill(out, 31 * kMs, kOutputDelayNs);
    EXPECT_EQ(b.stats().playedSamples, 0u);
    b.fill(out, 50 * kMs, kOutputDelayNs);  // sounds at 65 ms
    EXPECT_EQ(b.stats().playedSamples, size_t(kFrame));
    EXPECT_EQ(b.lastDelayNs(), 65 * kMs);
    b.reset();
    b.fill(out, 60 * kMs, kOutputDelayNs);
    for (float v : out)
        ASSERT_EQ(v, 0.0f);
}

}  // namespace
}  // namespace ov
