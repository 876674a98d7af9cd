// The PulseAudio loopback against a private daemon with a null sink: what is played on the
// default output comes back as dated 10 ms blocks.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_capture.hpp"
#include "audio/steady_now.hpp"
#include "tests/support/audio_tone.hpp"
#include "tests/support/linux/pulse_test_server.hpp"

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
        EXPECT_GT(b.captureTimeNs, now - 600'000'000);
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

class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        ::setenv(name, value, 1);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(PulseCapture, NoSoundServerIsADeviceError) {
    ScopedEnv server("PULSE_SERVER", "unix:/nonexistent/orvane-test/native");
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
    for (size_t i = 1; i < blocks.size(); ++i) {
        const int64_t step = blocks[i].captureTimeNs - blocks[i - 1].captureTimeNs;
        EXPECT_NEAR(double(step), 10e6, 2e6) << "block " << i;
    }
    // The second half: the tone has long arrived.
    const std::vector<float> tail = joined(blocks, blocks.size() / 2);
    for (int channel : {0, 1}) {
        EXPECT_NEAR(test::toneAmplitude(tail, 2, channel, 1000), 0.5, 0.05);
        EXPECT_LT(test::toneAmplitude(tail, 2, channel, 1700), 0.01);
    }
}

INSTANTIATE_TEST_SUITE_P(SinkRates, PulseCaptureOfSink, testing::Values(48000, 44100),
                         [](const auto& info) { return std::to_string(info.param) + "Hz"; });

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
    PulseTestServer server;
    std::unique_ptr<AudioCapture> capture = openLoopbackCapture();
    PulseTonePlayer player(server.address(), 1000, 0.5, 300);
    const std::vector<AudioBlock> blocks = readFor(*capture, 1.0);
    ASSERT_EQ(player.error(), "");
    ASSERT_NE(player.toneStartNs(), 0);
    std::optional<int64_t> onsetNs;
    for (const AudioBlock& b : blocks) {
        for (size_t i = 0; i < b.samples.size(); i += 2)
            if (std::abs(b.samples[i]) > 0.05f) {
                onsetNs = b.captureTimeNs + int64_t(i / 2) * 1'000'000'000 / kAudioSampleRate;
                break;
            }
        if (onsetNs)
            break;
    }
    ASSERT_TRUE(onsetNs.has_value()) << "no tone captured";
    const double offsetMs = double(*onsetNs - player.toneStartNs()) / 1e6;
    std::printf("tone captured %+.2f ms from when it was due at the sink\n", offsetMs);
    EXPECT_NEAR(offsetMs, 0, 40);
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
