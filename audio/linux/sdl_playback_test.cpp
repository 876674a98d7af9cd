// SDL playback: with SDL's disk driver the file holds exactly what fill gave; through
// PulseAudio into the loopback capture, a tone scheduled for a time comes back dated then.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_capture.hpp"
#include "audio/audio_playback.hpp"
#include "audio/steady_now.hpp"
#include "tests/support/audio_tone.hpp"
#include "tests/support/linux/pulse_test_server.hpp"

namespace ov {
namespace {

using namespace std::chrono_literals;

class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        ::setenv(name, value.c_str(), 1);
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

std::filesystem::path tempFile(const std::string& name) {
    std::random_device seed;
    return std::filesystem::temp_directory_path() /
           ("orvane-" + name + "-" + std::to_string(::getpid()) + "-" + std::to_string(seed()));
}

// Every sample fill gives reaches the output in order: the disk driver's file is the stream
// of fill calls, each call's clock reading is the steady clock's and moves forward, and the
// device's delay is a plausible buffer.
TEST(SdlPlayback, TheDiskDriverWritesWhatFillGave) {
    const std::filesystem::path file = tempFile("sdl-disk.raw");
    ScopedEnv driver("SDL_AUDIODRIVER", "disk");
    ScopedEnv output("SDL_DISKAUDIOFILE", file.string());
    std::mutex mutex;
    std::vector<float> given;
    std::vector<int64_t> times;
    int64_t lastCall = 0;
    {
        std::unique_ptr<AudioPlayback> playback =
            openDefaultPlayback([&](std::span<float> out, int64_t nowNs) {
                std::lock_guard lock(mutex);
                for (float& v : out)
                    v = float(given.size() % 100000) / 100000.0f, given.push_back(v);
                times.push_back(nowNs);
                lastCall = steadyNowNs();
            });
        EXPECT_GT(playback->outputDelayNs(), 1'000'000);
        EXPECT_LT(playback->outputDelayNs(), 100'000'000);
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        for (;;) {
            std::this_thread::sleep_for(10ms);
            std::lock_guard lock(mutex);
            if (given.size() >= 48000 || std::chrono::steady_clock::now() > deadline)
                break;
        }
    }
    std::lock_guard lock(mutex);
    ASSERT_GE(given.size(), 48000u) << "fill was called too little";
    for (size_t i = 1; i < times.size(); ++i)
        EXPECT_GE(times[i], times[i - 1]);
    EXPECT_LE(times.back(), lastCall);

    std::ifstream in(file, std::ios::binary);
    std::vector<float> written(std::filesystem::file_size(file) / sizeof(float));
    in.read(reinterpret_cast<char*>(written.data()), std::streamsize(written.size() * 4));
    std::filesystem::remove(file);
    // The last call's buffer may not have reached the file when the device closed.
    ASSERT_GE(written.size() + 4096, given.size());
    ASSERT_LE(written.size(), given.size());
    for (size_t i = 0; i < written.size(); ++i)
        ASSERT_EQ(written[i], given[i]) << "sample " << i;
}

TEST(SdlPlayback, NoOutputIsADeviceError) {
    ScopedEnv driver("SDL_AUDIODRIVER", "no-such-driver");
    try {
        openDefaultPlayback(
            [](std::span<float> out, int64_t) { std::fill(out.begin(), out.end(), 0.0f); });
        FAIL() << "opened an output that does not exist";
    } catch (const AudioDeviceError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("No sound output: ", 0), 0u) << e.what();
    }
}

// The viewer's output and the host's capture together, on one PulseAudio null sink: a tone
// that fill starts at a chosen time (by nowNs + outputDelayNs) is captured at 1 kHz and dated
// at that time, within the SDL buffer's uncertainty.
TEST(SdlPlayback, PlaysThroughPulseAudioIntoTheLoopback) {
    if (!test::PulseTestServer::installed())
        GTEST_SKIP() << "pulseaudio is not installed (scripts/lib/packages.txt lists it)";
    test::PulseTestServer server;
    ScopedEnv driver("SDL_AUDIODRIVER", "pulseaudio");
    std::unique_ptr<AudioCapture> capture = openLoopbackCapture();
    const int64_t toneAtNs = steadyNowNs() + 400'000'000;
    std::atomic<int64_t> delayNs{0};
    test::ToneGenerator tone(1000, 0.5);
    std::unique_ptr<AudioPlayback> playback =
        openDefaultPlayback([&](std::span<float> out, int64_t nowNs) {
            // The frame whose sound reaches the speaker at toneAtNs starts the tone.
            const int64_t firstNs = nowNs + delayNs.load();
            for (size_t i = 0; i < out.size(); i += 2) {
                const int64_t atNs = firstNs + int64_t(i / 2) * 1'000'000'000 / kAudioSampleRate;
                if (atNs < toneAtNs)
                    out[i] = out[i + 1] = 0;
                else
                    tone.fill(out.subspan(i, 2));
            }
        });
    delayNs = playback->outputDelayNs();

    std::vector<float> tail;
    std::optional<int64_t> onsetNs;
    const int64_t endNs = toneAtNs + 600'000'000;
    while (steadyNowNs() < endNs) {
        AudioBlock b;
        ASSERT_TRUE(capture->read(2000, b)) << "no block";
        for (size_t i = 0; i < b.samples.size() && !onsetNs; i += 2)
            if (std::abs(b.samples[i]) > 0.05f)
                onsetNs = b.captureTimeNs + int64_t(i / 2) * 1'000'000'000 / kAudioSampleRate;
        if (b.captureTimeNs > toneAtNs + 200'000'000)
            tail.insert(tail.end(), b.samples.begin(), b.samples.end());
    }
    ASSERT_TRUE(onsetNs.has_value()) << "the tone never reached the sink";
    const double offsetMs = double(*onsetNs - toneAtNs) / 1e6;
    std::printf("tone heard %+.2f ms from when fill scheduled it (output delay %.2f ms)\n",
                offsetMs, double(delayNs.load()) / 1e6);
    EXPECT_NEAR(offsetMs, 0, 50);
    ASSERT_GT(tail.size(), 48000u / 2);
    EXPECT_NEAR(test::toneAmplitude(tail, 2, 0, 1000), 0.5, 0.05);
    EXPECT_LT(test::toneAmplitude(tail, 2, 0, 1300), 0.01);
}

}  // namespace
}  // namespace ov
