// WASAPI render and capture on the machine's default devices: the loopback of the output
// and, where the run says the default input hears the output, that input. Under Wine they
// need its PulseAudio driver and a server (win.audio.wasapi_with_pulseaudio gives them one);
// without a device they skip and say why.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_capture.hpp"
#include "audio/audio_playback.hpp"
#include "audio/win/wasapi_capture.hpp"
#include "audio/win/wasapi_device.hpp"
#include "base/steady_clock.hpp"
#include "tests/support/audio_tone.hpp"

namespace ov {
namespace {

using namespace std::chrono_literals;

using ovwin::CaptureSource;

// The capture under test, or why there is none. The default input hears the output only
// where the run says so (run_with_pulseaudio.sh: the default source is the null sink's
// monitor); on a real machine it is a microphone.
std::unique_ptr<AudioCapture> openCapture(CaptureSource source, std::string& why) {
    if (source == CaptureSource::DefaultInput) {
        const char* hears = std::getenv("OV_TEST_INPUT_HEARS_OUTPUT");
        if (hears == nullptr || std::string(hears) != "1") {
            why = "the default input is not known to hear the output (OV_TEST_INPUT_HEARS_OUTPUT)";
            return nullptr;
        }
    }
    try {
        return ovwin::openWasapiCapture(source);
    } catch (const AudioDeviceError& e) {
        why = e.what();
        if (why.find("0x88890003") != std::string::npos)
            why += "; Wine's WASAPI has no loopback of a render endpoint";
        return nullptr;
    }
}

#define OPEN_CAPTURE_OR_SKIP(name)                                                             \
    std::string why_##name;                                                                    \
    std::unique_ptr<AudioCapture> name = openCapture(GetParam(), why_##name);                  \
    if (!name)                                                                                 \
    GTEST_SKIP() << "skipped: " << why_##name                                                  \
                 << " (under Wine the test win.audio.wasapi_with_pulseaudio gives the render " \
                    "and capture paths a PulseAudio server)"

class Wasapi : public testing::TestWithParam<CaptureSource> {};

// The viewer's output and the host's capture on one device: a tone that fill starts at a
// chosen time comes back at 1 kHz, dated near that time.
TEST_P(Wasapi, RenderedToneComesBack) {
    OPEN_CAPTURE_OR_SKIP(capture);
    {
        ovwin::ComScope com;
        const DeviceFormat f = ovwin::mixFormat(*ovwin::activateDefaultEndpoint(eRender).Get());
        std::printf("output mix format: %d Hz, %d channels, sample type %d\n", f.sampleRate,
                    f.channels, int(f.type));
    }
    std::vector<float> tail;
    std::vector<int64_t> callTimes;
    const double boundMs = 150;
    const std::optional<double> offsetMs =
        test::closestOfAttempts(boundMs, [&]() -> std::optional<double> {
            const int64_t toneAtNs = steadyNowNs() + 400'000'000;
            test::ToneGenerator tone(1000, 0.5);
            std::mutex mutex;
            std::atomic<AudioPlayback*> self{nullptr};
            callTimes.clear();
            std::unique_ptr<AudioPlayback> playback =
                openDefaultPlayback([&](std::span<float> out, int64_t nowNs) {
                    AudioPlayback* p = self.load();
                    tone.fillFrom(out, nowNs + (p != nullptr ? p->outputDelayNs() : 0), toneAtNs);
                    std::lock_guard lock(mutex);
                    callTimes.push_back(nowNs);
                });
            self = playback.get();
            EXPECT_GT(playback->outputDelayNs(), 0);
            EXPECT_LT(playback->outputDelayNs(), 500'000'000);
            test::HeardTone heard =
                test::listenForTone(*capture, toneAtNs + 300'000'000, toneAtNs + 800'000'000);
            playback.reset();
            EXPECT_FALSE(heard.stalled) << "no block within 2 s";
            EXPECT_LT(heard.oldestNs, 1'500'000'000) << "blocks dated in the recent past";
            EXPECT_LT(heard.earliestNs, 100'000'000);
            tail = std::move(heard.tail);
            const std::optional<int64_t> onsetNs = heard.onsetNs;
            if (!onsetNs)
                return std::nullopt;
            const double offset = double(*onsetNs - toneAtNs) / 1e6;
            std::printf("tone captured %+.2f ms from when fill scheduled it\n", offset);
            return offset;
        });
    ASSERT_TRUE(offsetMs.has_value()) << "the tone never came back";
    EXPECT_NEAR(*offsetMs, 0, boundMs);
    ASSERT_GT(tail.size(), 48000u / 2);
    EXPECT_NEAR(test::toneAmplitude(tail, 2, 0, 1000), 0.5, 0.08);
    EXPECT_LT(test::toneAmplitude(tail, 2, 0, 1300), 0.02);
    ASSERT_GT(callTimes.size(), 10u);
    for (size_t i = 1; i < callTimes.size(); ++i)
        EXPECT_GE(callTimes[i], callTimes[i - 1]);
}

// Nothing playing: blocks still come, silent, about one every 10 ms.
TEST_P(Wasapi, SilenceStillYieldsBlocks) {
    OPEN_CAPTURE_OR_SKIP(capture);
    AudioBlock b;
    ASSERT_TRUE(capture->read(2000, b));
    const int64_t start = steadyNowNs();
    int blocks = 0;
    double energy = 0;
    while (steadyNowNs() - start < 1'000'000'000) {
        ASSERT_TRUE(capture->read(2000, b)) << "no block within 2 s";
        ++blocks;
        energy += test::rms(b.samples, 2, 0);
    }
    EXPECT_GT(blocks, 70);
    EXPECT_LT(blocks, 130);
    EXPECT_EQ(energy, 0.0);
}

// Runs a Unix shell command from Wine (its start /unix runs Unix programs), waiting for it
// or not; false when it could not be started.
bool runUnix(const std::string& shellCommand, bool wait) {
    std::string command = std::string("start.exe ") + (wait ? "/wait " : "") +
                          "/unix /bin/sh -c \"" + shellCommand + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return false;
    WaitForSingleObject(process.hProcess, 10'000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

// The device goes away and another takes its place (a headset unplugged): the capture opens
// the new default and hears what plays there. Only with run_with_pulseaudio.sh's server,
// which the test changes through pactl. (Wine keeps its first list of outputs, so the sound
// on the new device comes from paplay, not from a WASAPI render.)
TEST_P(Wasapi, GoesOnWhenItsDeviceGoesAway) {
    OPEN_CAPTURE_OR_SKIP(capture);
    const char* server = std::getenv("PULSE_SERVER");
    if (server == nullptr)
        GTEST_SKIP() << "skipped: needs the PulseAudio server of run_with_pulseaudio.sh";
    const std::string pactl = std::string("pactl --server=") + server + " ";
    AudioBlock b;
    ASSERT_TRUE(capture->read(2000, b));
    ASSERT_TRUE(runUnix(pactl + "unload-module module-null-sink", true));
    ASSERT_TRUE(runUnix(pactl + "load-module module-null-sink sink_name=orvane_next", true));
    // Five seconds of noise at full scale on the new output.
    ASSERT_TRUE(
        runUnix("head -c 960000 /dev/urandom | paplay --raw --format=s16le --rate=48000 "
                "--channels=2 --server=" +
                    std::string(server),
                false));
    // A fresh null sink may hold its first sound back for up to 2 s.
    const int64_t endNs = steadyNowNs() + 10'000'000'000;
    bool heard = false;
    while (!heard && steadyNowNs() < endNs)
        heard = capture->read(1000, b) && test::rms(b.samples, 2, 0) > 0.2;
    EXPECT_TRUE(heard) << "the sound on the new device was not captured";
}

INSTANTIATE_TEST_SUITE_P(
    Sources, Wasapi, testing::Values(CaptureSource::OutputLoopback, CaptureSource::DefaultInput),
    [](const auto& instance) {
        return instance.param == CaptureSource::OutputLoopback ? "Loopback" : "DefaultInput";
    });

}  // namespace
}  // namespace ov
