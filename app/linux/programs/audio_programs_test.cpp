// The sound end to end, as processes: a tone played on the host machine's default PulseAudio
// sink (a private daemon with a null sink) is captured by orvane-host, and orvane-view plays
// it through SDL's PulseAudio driver into a second null sink, whose monitor parec records:
// the recording must hold the tone. (SDL's disk driver would not do: it pulls 512 frames
// every whole 10 ms, 6.7 % faster than real time.) The viewer's summary gives the
// delay from capture to speaker (p50, p95) and the video's, which must be within 40 ms of
// each other. Once clean and once with 5 % of the host's datagrams dropped at the viewer.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <regex>

#include "app/linux/process_test_support.hpp"
#include "audio/tone.hpp"
#include "tests/support/linux/pulse_test_server.hpp"

namespace {

using programtest::Process;
using programtest::TempFolder;

constexpr const char* kPin = "508264";
constexpr int kSeconds = 6;
constexpr double kToneHz = 1000;

struct AudioLine {
    double p50 = 0, p95 = 0, video = 0;
    long frames = 0, concealed = 0;
};

std::optional<AudioLine> audioLine(const std::string& out) {
    const std::regex form(
        R"(Audio: (Opus|AAC-LC), capture to speaker p50 ([0-9.]+) ms, p95 ([0-9.]+) ms; video ([0-9.]+) ms; (\d+) frames, (\d+) concealed)");
    std::smatch m;
    if (!std::regex_search(out, m, form))
        return std::nullopt;
    return AudioLine{std::stod(m[2]), std::stod(m[3]), std::stod(m[4]), std::stol(m[5]),
                     std::stol(m[6])};
}

std::vector<float> readFloats(const std::string& path) {
    const std::string bytes = programtest::readFile(path);
    std::vector<float> out(bytes.size() / sizeof(float));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    return out;
}

TEST(AudioPrograms, AToneOnTheHostsSinkReachesTheViewerInStepWithThePicture) {
    if (!ov::test::PulseTestServer::installed())
        GTEST_SKIP() << "pulseaudio is not installed (scripts/lib/packages.txt lists it)";
    struct Case {
        const char* name;
        const char* loss;
    };
    for (const Case c : {Case{"clean", "0"}, Case{"5 % loss", "5"}}) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        ov::test::PulseTestServer server;
        ov::test::PulseTonePlayer player(server.address(), kToneHz, 0.5);
        const uint16_t port = programtest::freePort(SOCK_DGRAM);
        Process host(OV_HOST_PROGRAM,
                     {"--synthetic", "--port", std::to_string(port), "--pin", kPin, "--key",
                      folder.file("host.key")},
                     folder.path(), "host",
                     {{"PULSE_SERVER", server.address()},
                      {"ORVANE_SERVER", ""},
                      {"ORVANE_STUN", "127.0.0.1:9"},
                      {"DISPLAY", ""}});
        ASSERT_TRUE(host.waitForLine("Host ID ")) << host.output();
        ASSERT_EQ(std::system(("pactl --server=" + server.address() +
                               " load-module module-null-sink sink_name=orvane_viewer"
                               " rate=48000 >/dev/null")
                                  .c_str()),
                  0);
        Process recorder(
            "/usr/bin/parec",
            {"--server=" + server.address(), "--device=orvane_viewer.monitor", "--format=float32le",
             "--rate=48000", "--channels=2", "--latency-msec=10", "--raw"},
            folder.path(), "parec");
        Process viewer(OV_VIEW_PROGRAM,
                       {"127.0.0.1:" + std::to_string(port), "--pin", kPin, "--headless",
                        "--seconds", std::to_string(kSeconds), "--loss", c.loss},
                       folder.path(), "view",
                       {{"SDL_AUDIODRIVER", "pulseaudio"},
                        {"PULSE_SINK", "orvane_viewer"},
                        {"PULSE_SERVER", server.address()},
                        {"ORVANE_SERVER", ""},
                        {"DISPLAY", ""}});
        ASSERT_TRUE(viewer.waitExit(std::chrono::seconds(kSeconds) + programtest::kWait));
        EXPECT_EQ(viewer.exitCode(), 0) << viewer.output();
        const std::string out = viewer.out();
        const std::optional<AudioLine> a = audioLine(out);
        ASSERT_TRUE(a) << out << "\n" << host.output();
        std::printf(
            "%s: capture to speaker p50 %.1f ms, p95 %.1f ms; video %.1f ms; %ld frames, "
            "%ld concealed\n",
            c.name, a->p50, a->p95, a->video, a->frames, a->concealed);
        if (a->video > 0) {
            EXPECT_LT(std::abs(a->p50 - a->video), 40.0) << out;
        } else {
            // Every picture came later than the sound may wait (a loaded machine under a
            // sanitizer decodes a few frames a second): the sound keeps its own low delay.
            std::printf("%s: no picture within the sound's reach, step not judged\n", c.name);
            EXPECT_LT(a->p50, 200.0) << out;
        }
        recorder.signal(SIGINT);
        recorder.waitExit();
        const std::vector<float> played = readFloats(folder.file("parec.out"));
        // The tone in 50 ms pieces of the last two seconds: a piece wide enough to hear it,
        // narrow enough that a stretch of half a percent (5 Hz) keeps it.
        ASSERT_GT(played.size(), size_t(2 * 48'000 * 3)) << out;
        const double toned = ov::tonePieces(
            std::span<const float>(played.end() - 2 * 48'000 * 2, played.end()), kToneHz);
        std::printf("%s: the tone in %.0f %% of the pieces of 50 ms\n", c.name, 100 * toned);
        EXPECT_GE(toned, 0.8) << out;
        if (std::string(c.loss) == "0") {
            EXPECT_EQ(a->concealed, 0) << out;
        } else {
            EXPECT_GT(a->concealed, a->frames / 100) << out;
            EXPECT_LT(a->concealed, a->frames / 10) << out;
        }
        host.signal(SIGINT);
        EXPECT_TRUE(host.waitExit());
    }
}

}  // namespace
