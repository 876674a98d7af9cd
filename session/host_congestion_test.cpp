// What the encoder is told of the rate while sound streams beside the picture.

#include <gtest/gtest.h>

#include "session/host_congestion.hpp"

namespace ov {
namespace {

constexpr int64_t kMs = 1'000'000;
constexpr size_t kAudioDatagram = 300;  // 20 ms of 96 kbit/s Opus, sealed: 120 kbit/s

// Sound queued every 20 ms from 0 to lastMs.
void queueSound(HostCongestion& c, int64_t lastMs) {
    for (int64_t t = 0; t <= lastMs; t += 20)
        c.audioQueued(1'000 * kMs + t * kMs, kAudioDatagram);
}

TEST(HostCongestion, TheVideoGetsTheTargetLessWhatTheSoundTakes) {
    struct Case {
        const char* what;
        bool sound;
        int64_t target;
        int64_t atMs;  // after the first sound
        int64_t low, high;
    };
    const Case cases[] = {
        {"no sound", false, 3'000'000, 1'000, 3'000'000, 3'000'000},
        {"sound streaming", true, 3'000'000, 1'000, 2'870'000, 2'890'000},
        {"sound stopped a second ago", true, 3'000'000, 2'000, 3'000'000, 3'000'000},
        {"a link too narrow for both", true, 200'000, 1'000, 100'000, 100'000},
    };
    for (const Case& k : cases) {
        HostCongestion c(100'000, 15'000'000);
        c.reset(0, true);
        if (k.sound)
            queueSound(c, 1'000);
        const int64_t video = c.videoTarget(k.target, 1'000 * kMs + k.atMs * kMs);
        EXPECT_GE(video, k.low) << k.what;
        EXPECT_LE(video, k.high) << k.what;
    }
}

TEST(HostCongestion, ANewClientStartsWithoutTheLastOnesSound) {
    HostCongestion c(100'000, 15'000'000);
    c.reset(0, true);
    queueSound(c, 1'000);
    c.reset(2'000 * kMs, true);
    EXPECT_EQ(c.videoTarget(3'000'000, 2'000 * kMs), 3'000'000);
}

}  // namespace
}  // namespace ov
