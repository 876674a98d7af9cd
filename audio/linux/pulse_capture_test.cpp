// The PulseAudio loopback against a private daemon with a null sink: what is played on the
// default output comes back as dated 10 ms blocks.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_capture.hpp"
#include "base/steady_clock.hpp"
#include "tests/support/audio_tone.hpp"
#include "tests/support/linux/pulse_test_server.hpp"
#include "tests/support/linux/scoped_env.hpp"

namespace ov {
namespace {

using test::PulseTestServer;
using test::PulseTonePlayer;

constexpr int kReadTimeoutMs = 2000;  // generous: a block is due every 10 ms

#define REQUIRE_PULSEAUDIO()                                                                   \
    do {                                                                                       \
        if (!PulseTestServer::installed())                                                     \
            GTEST_SKIP() << "pulseaudio is not installed (scripts/lib/packages.txt lists it)"; \
    } while (0)

// Reads blocks for about seconds, checking each as it comes.
std::vector<AudioBlock> readFor(AudioCapture& capture, double seconds) {
    std::vector<AudioBlock> blocks;
    const int64_t end = steadyNowNs() + int64_t(seconds * 1e9);
    while (steadyNowNs() < end) {
        AudioBlock b;
        if (!capture.read(kReadTimeoutMs, b)) {
            ADD_FAILURE() << "no block within " << kReadTimeoutMs << " ms";
            break;
        }
        const int64_t now = steadyNowNs();
        EXPECT_EQ(b.samples.size(), size_t(kAudioBlockSamples));
        // Dated in the recent past (a monitor may date a little ahead: the sink has not
        // played the samples yet).
        EXPECT_LT(b.captureTimeNs, now + 50'000'000);
        EXPECT_GT(b.captureTimeNs, now - 1'500'000'000);
        blocks.push_back(std::move(b));
    }
    return blocks;
}

std::vector<float> joined(const std::vector<AudioBlock>& blocks, size_t from) {
    std::vector<float> all;
    for (size_t i = from; i < blocks.size(); ++i)
        all.insert(all.end(), blocks[i].samples.begin(), blocks[i].samples.end());
    return all;
}

TEST(PulseCapture, NoSoundServerIsADeviceError) {
    test::ScopedEnv server("PULSE_SERVER", "unix:/nonexistent/orvane-test/native");
    try {
        openLoopbackCapture();
        FAIL() << "opened a capture without a server";
    } catch (const AudioDeviceError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("No sound server: ", 0), 0u) << e.what();
    }
}

class PulseCaptureOfSink : public testing::TestWithParam<int> {};

// A 1 kHz tone on the default sink (at 48 kHz, and at 44.1 kHz, which the server converts)
// comes back as blocks holding 1 kHz and nothing at other frequencies, dated 10 ms apart.
TEST_P(PulseCaptureOfSink, CapturesAToneFromTheDefaultSink) {
    REQUIRE_PULSEAUDIO();
    PulseTestServer server(GetParam());
    std::unique_ptr<AudioCapture> capture = openLoopbackCapture();
    PulseTonePlayer player(server.address(), 1000, 0.5);
    const std::vector<AudioBlock> blocks = readFor(*capture, 1.5);
    ASSERT_EQ(player.error(), "");
    ASSERT_GT(blocks.size(), 100u);
    // 10 ms apart once the stream's timing is known (its first report comes after the first
    // fragments, and the dates then glide to it).
    // (A load stall may make one jump; the typical step is what shows a dating fault.)
    std::vector<int64_t> steps;
    for (size_t i = 31; i < blocks.size(); ++i)
        steps.push_back(blocks[i].captureTimeNs - blocks[i - 1].captureTimeNs);
    std::sort(steps.begin(), steps.end());
    EXPECT_NEAR(double(steps[steps.size() / 2]), 10e6, 0.3e6) << "the median step";
    const auto near10ms = std::count_if(
        steps.begin(), steps.end(), [](int64_t s) { return std::abs(double(s) - 10e6) <= 2e6; });
    EXPECT_GE(double(near10ms), 0.9 * double(steps.size())) << "steps near 10 ms";
    // The second half: the tone has long arrived.
    const std::vector<float> tail = joined(blocks, blocks.size() / 2);
    for (int channel : {0, 1}) {
        EXPECT_NEAR(test::toneAmplitude(tail, 2, channel, 1000), 0.5, 0.05);
        EXPECT_LT(test::toneAmplitude(tail, 2, channel, 1700), 0.01);
    }
}

INSTANTIATE_TEST_SUITE_P(SinkRates, PulseCaptureOfSink, testing::Values(48000, 44100),
                         [](const auto& instance) {
                             return std::to_string(instance.param) + "Hz";
                         });

// Nothing playing: the monitor still gives a block every 10 ms, silent.
TEST(PulseCapture, SilenceStillYieldsBlocks) {
    REQUIRE_PULSEAUDIO();
    PulseTestServer server;
    std::unique_ptr<AudioCapture> capture = openLoopbackCapture();
    const int64_t start = steadyNowNs();
    const std::vector<AudioBlock> blocks = readFor(*capture, 1.0);
    const double seconds = double(steadyNowNs() - start) / 1e9;
    // About 100 blocks a second (the first read also takes what the server held).
    EXPECT_GT(double(blocks.size()), seconds * 100 * 0.8);
    EXPECT_LT(double(blocks.size()), seconds * 100 * 1.2 + 10);
    EXPECT_EQ(test::rms(joined(blocks, 0), 2, 0), 0.0);
}

// The tone's first block is dated when the player says the tone was due at the sink.
TEST(PulseCapture, DatesTheToneWhenItWasPlayed) {
    REQUIRE_PULSEAUDIO();
    const double boundMs = 40;
    const std::optional<double> offsetMs =
        test::closestOfAttempts(boundMs, [&]() -> std::optional<double> {
            PulseTestServer server;
            std::unique_ptr<AudioCapture> capture = openLoopbackCapture();
            PulseTonePlayer player(server.address(), 1000, 0.5, 300);
            const std::vector<AudioBlock> blocks = readFor(*capture, 1.0);
            EXPECT_EQ(player.error(), "");
            std::optional<int64_t> onsetNs;
            for (size_t i = 0; i < blocks.size() && !onsetNs; ++i)
                onsetNs = test::firstLoudSampleNs(blocks[i]);
            if (!onsetNs || player.toneStartNs() == 0)
                return std::nullopt;
            const double offset = double(*onsetNs - player.toneStartNs()) / 1e6;
            std::printf("tone captured %+.2f ms from when it was due at the sink\n", offset);
            return offset;
        });
    ASSERT_TRUE(offsetMs.has_value()) << "no tone captured";
    EXPECT_NEAR(*offsetMs, 0, boundMs);
}

// The user picks another default output: the capture follows it to that sink's monitor (the
// server moves a stream that asked for the default monitor).
TEST(PulseCapture, FollowsTheDefaultOutputWhenItChanges) {
    REQUIRE_PULSEAUDIO();
    PulseTestServer server;
    std::unique_ptr<AudioCapture> capture = openLoopbackCapture();
    server.pactl({"load-module", "module-null-sink", "sink_name=orvane_other"});
    server.pactl({"set-default-sink", "orvane_other"});
    PulseTonePlayer player(server.address(), 1000, 0.5);  // on the new default
    // A fresh null sink may hold its first sound back for up to 2 s.
    const int64_t endNs = steadyNowNs() + 8'000'000'000;
    std::vector<AudioBlock> recent;
    bool heard = false;
    while (!heard && steadyNowNs() < endNs) {
        AudioBlock b;
        ASSERT_TRUE(capture->read(5000, b));
        recent.push_back(std::move(b));
        if (recent.size() > 20)
            recent.erase(recent.begin());
        heard = recent.size() == 20 && test::toneAmplitude(joined(recent, 0), 2, 0, 1000) > 0.4;
    }
    EXPECT_TRUE(heard) << "the tone on the new default output was not captured";
    ASSERT_EQ(player.error(), "");
}

// The default output goes away (a headset unplugged): the capture goes on with the output
// the server falls back to.
TEST(PulseCapture, GoesOnWhenTheOutputGoesAway) {
    REQUIRE_PULSEAUDIO();
    PulseTestServer server;
    server.pactl({"load-module", "module-null-sink", "sink_name=orvane_other"});
    std::unique_ptr<AudioCapture> capture = openLoopbackCapture();
    AudioBlock b;
    ASSERT_TRUE(capture->read(kReadTimeoutMs, b));
    server.pactl({"unload-module", "module-null-sink"});  // both; load the survivor again
    server.pactl({"load-module", "module-null-sink", "sink_name=orvane_third"});
    server.pactl({"set-default-sink", "orvane_third"});
    PulseTonePlayer player(server.address(), 1000, 0.5);
    const int64_t endNs = steadyNowNs() + 8'000'000'000;
    std::vector<AudioBlock> recent;
    bool heard = false;
    while (!heard && steadyNowNs() < endNs) {
        ASSERT_TRUE(capture->read(5000, b));
        recent.push_back(std::move(b));
        if (recent.size() > 20)
            recent.erase(recent.begin());
        heard = recent.size() == 20 && test::toneAmplitude(joined(recent, 0), 2, 0, 1000) > 0.4;
    }
    EXPECT_TRUE(heard) << "the tone on the remaining output was not captured";
}

// The server goes away: read reports it as a device error rather than waiting forever.
TEST(PulseCapture, ServerLostIsADeviceError) {
    REQUIRE_PULSEAUDIO();
    auto server = std::make_unique<PulseTestServer>();
    std::unique_ptr<AudioCapture> capture = openLoopbackCapture();
    AudioBlock block;
    ASSERT_TRUE(capture->read(kReadTimeoutMs, block));
    server.reset();
    try {
        for (int i = 0; i < 1000; ++i)
            capture->read(100, block);
        FAIL() << "still reading after the server stopped";
    } catch (const AudioDeviceError& e) {
        EXPECT_NE(std::string(e.what()).find("lost"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace ov
