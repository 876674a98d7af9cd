// SDL playback: with SDL's disk driver the file holds exactly what fill gave; through
// PulseAudio into the loopback capture, a tone scheduled for a time comes back dated then.

#include <gtest/gtest.h>

#include <algorithm>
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
#include "base/steady_clock.hpp"
#include "tests/support/audio_tone.hpp"
#include "tests/support/linux/pulse_test_server.hpp"
#include "tests/support/linux/scoped_env.hpp"

#if defined(__SANITIZE_ADDRESS__)
// SDL's PulseAudio driver leaves one block of libpulse's behind when it closes, in frames
// LeakSanitizer cannot name (as the viewer's programs do under it): the test that uses that
// driver turns the leak check off for its own process, the others keep it.
static std::atomic<bool> gSdlPulseDriverUsed{false};
extern "C" int __lsan_is_turned_off() {
    return gSdlPulseDriverUsed.load() ? 1 : 0;
}
#define NOTE_SDL_PULSE_DRIVER() gSdlPulseDriverUsed = true
// SDL's start-up reaches libdbus, which keeps one 1 KiB buffer for the process's life where no
// session bus is found (as on a bare CI machine): the library's, not ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\n";
}
#else
#define NOTE_SDL_PULSE_DRIVER() (void)0
#endif

namespace ov {
namespace {

using namespace std::chrono_literals;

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
    test::ScopedEnv driver("SDL_AUDIODRIVER", "disk");
    test::ScopedEnv output("SDL_DISKAUDIOFILE", file.string());
    std::mutex mutex;
    std::vector<float> given;
    std::vector<int64_t> times;
    int64_t lastCall = 0;
    {
        std::unique_ptr<AudioPlayback> playback =
            openDefaultPlayback([&](std::span<float> out, int64_t nowNs) {
                std::lock_guard lock(mutex);
                for (float& v : out)
                    v = float(1 + given.size() % 100000) / 100000.0f, given.push_back(v);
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
    // SDL plays silence while the device is paused (from open to the start) and may add a
    // buffer of it at the close; between them the file is what fill gave (never zero here).
    const auto first = std::find_if(written.begin(), written.end(), [](float v) { return v != 0; });
    const size_t lead = size_t(first - written.begin());
    const size_t buffer = 4096;
    ASSERT_GE(written.size() - lead + buffer, given.size());
    ASSERT_LE(written.size() - lead, given.size() + buffer);
    const size_t common = std::min(written.size() - lead, given.size());
    for (size_t i = 0; i < common; ++i)
        ASSERT_EQ(written[lead + i], given[i]) << "sample " << i;
    for (size_t i = lead + common; i < written.size(); ++i)
        ASSERT_EQ(written[i], 0.0f) << "sample " << i << " after the last fill";
}

TEST(SdlPlayback, NoOutputIsADeviceError) {
    test::ScopedEnv driver("SDL_AUDIODRIVER", "no-such-driver");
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
    test::ScopedEnv driver("SDL_AUDIODRIVER", "pulseaudio");
    NOTE_SDL_PULSE_DRIVER();
    const double boundMs = 50;
    std::vector<float> tail;
    const std::optional<double> offsetMs =
        test::closestOfAttempts(boundMs, [&]() -> std::optional<double> {
            test::PulseTestServer server;
            std::unique_ptr<AudioCapture> capture = openLoopbackCapture();
            const int64_t toneAtNs = steadyNowNs() + 400'000'000;
            std::atomic<int64_t> delayNs{0};
            test::ToneGenerator tone(1000, 0.5);
            std::unique_ptr<AudioPlayback> playback =
                openDefaultPlayback([&](std::span<float> out, int64_t nowNs) {
                    // The frame whose sound reaches the speaker at toneAtNs starts the tone.
                    tone.fillFrom(out, nowNs + delayNs.load(), toneAtNs);
                });
            delayNs = playback->outputDelayNs();
            test::HeardTone heard =
                test::listenForTone(*capture, toneAtNs + 200'000'000, toneAtNs + 600'000'000);
            EXPECT_FALSE(heard.stalled) << "no block within 2 s";
            EXPECT_LT(heard.oldestNs, 1'500'000'000) << "blocks dated in the recent past";
            EXPECT_LT(heard.earliestNs, 50'000'000);
            tail = std::move(heard.tail);
            const std::optional<int64_t> onsetNs = heard.onsetNs;
            if (!onsetNs)
                return std::nullopt;
            const double offset = double(*onsetNs - toneAtNs) / 1e6;
            std::printf("tone heard %+.2f ms from when fill scheduled it (output delay %.2f ms)\n",
                        offset, double(delayNs.load()) / 1e6);
            return offset;
        });
    ASSERT_TRUE(offsetMs.has_value()) << "the tone never reached the sink";
    EXPECT_NEAR(*offsetMs, 0, boundMs);
    ASSERT_GT(tail.size(), 48000u / 2);
    EXPECT_NEAR(test::toneAmplitude(tail, 2, 0, 1000), 0.5, 0.05);
    EXPECT_LT(test::toneAmplitude(tail, 2, 0, 1300), 0.01);
}

}  // namespace
}  // namespace ov
