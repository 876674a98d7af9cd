// The host's real capture through the codec and the viewer's buffer in one process: a tone
// played on a private PulseAudio daemon's default sink comes out of the receiver.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>

#include "audio/audio_receiver.hpp"
#include "audio/audio_streamer.hpp"
#include "audio/tone.hpp"
#include "tests/support/audio_fakes.hpp"
#include "tests/support/linux/pulse_test_server.hpp"

namespace ov {
namespace {

TEST(SoundPath, APulseAudioToneComesOutOfTheReceiver) {
    if (!test::PulseTestServer::installed())
        GTEST_SKIP() << "pulseaudio is not installed (scripts/lib/packages.txt lists it)";
    test::PulseTestServer server;
    test::PulseTonePlayer player(server.address(), 1000, 0.5);
    AudioReceiver receiver;
    std::mutex mutex;
    std::vector<float> played;
    {
        test::RecordingPlayback playback(
            [&](std::span<float> out, int64_t now) { receiver.fill(out, now, 20'000'000); });
        AudioStreamer streamer([] { return openLoopbackCapture(); }, kAudioCodecOpus, 1,
                               [&](Bytes b) {
                                   std::lock_guard lock(mutex);
                                   receiver.onPacket(decodePacket(b), test::audioSteadyNs());
                               },
                               {});
        // The start (device, daemon, buffer settling) takes a second or two on an idle
        // machine and far longer on a loaded one under a sanitizer: the last two seconds are
        // judged until they hold the tone in most of their 50 ms pieces, or the time is up.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::this_thread::sleep_for(std::chrono::seconds(3));
        while (true) {
            played = playback.recorded();
            if (played.size() > size_t(2 * 96'000) &&
                tonePieces(std::span<const float>(played.end() - 2 * 96'000, played.end()),
                           1000) > 0.7)
                break;
            if (std::chrono::steady_clock::now() >= end)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        EXPECT_TRUE(streamer.running());
        EXPECT_EQ(player.error(), "");
    }
    ASSERT_GT(played.size(), size_t(2 * 96'000));
    EXPECT_GT(tonePieces(std::span<const float>(played.end() - 2 * 96'000, played.end()), 1000),
              0.7);
    const AudioReceiver::Stats s = receiver.stats();
    std::printf("capture to device p50 %.1f ms, p95 %.1f ms; stretched %llu, jumps %llu\n",
                s.delayP50Ns / 1e6, s.delayP95Ns / 1e6,
                (unsigned long long)s.jitter.stretchedSamples, (unsigned long long)s.jitter.jumps);
}

}  // namespace
}  // namespace ov
