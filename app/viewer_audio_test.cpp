#include "app/viewer_audio.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>

#include "audio/codec_test_support.hpp"
#include "tests/support/audio_fakes.hpp"

namespace ov {
namespace {

constexpr uint8_t kBoth = kAudioCodecOpusBit | kAudioCodecAacBit;

struct Opened {
    std::atomic<test::RecordingPlayback*> device{nullptr};
    ViewerAudio::OpenPlayback open() {
        return [this](AudioPlayback::Fill fill) {
            auto d = std::make_unique<test::RecordingPlayback>(std::move(fill));
            device = d.get();
            return d;
        };
    }
};

// blocks 10 ms blocks of a steady level from start on, as the host's frames arriving at
// arrivalNs.
void sendSound(ViewerAudio& audio, AudioEncoder& encoder, int64_t start, int blocks,
               int64_t arrivalNs) {
    std::vector<EncodedAudio> frames;
    for (int i = 0; i < blocks; ++i) {
        AudioBlock block{std::vector<float>(kAudioBlockSamples, 0.25f), start + i * 10'000'000};
        encoder.encode(block, frames);
    }
    uint32_t seq = 0;
    for (EncodedAudio& f : frames) {
        Packet p{.type = uint8_t(PacketType::AudioData), .payload = f.bytes};
        p.audio = {0, seq++, uint64_t(f.captureTimeNs)};
        audio.onPacket(p, arrivalNs, 0);
    }
}

bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 1000 && !done(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
}

// The device opens with the host's first sound; without one the viewer stops asking.
TEST(ViewerAudio, AsksForSoundUnlessMutedOffOrWithoutADevice) {
    std::mutex mutex;
    std::vector<std::string> log;
    auto sink = [&](const std::string& l) {
        std::lock_guard lock(mutex);
        log.push_back(l);
    };
    const Packet format{.type = uint8_t(PacketType::AudioFormat),
                        .audioFormat = {.codec = kAudioCodecAac, .frameSamples = 1024}};
    struct Case {
        const char* name;
        bool enabled, muted, deviceFails;
        uint8_t before, after;  // the request before the host's first sound, and after
    };
    const Case cases[] = {
        {"plays", true, false, false, kBoth, kBoth},
        {"--no-audio", false, false, false, 0, 0},
        {"muted", true, true, false, 0, 0},
        {"no device", true, false, true, kBoth, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Opened opened;
        std::atomic<int> failed{0};
        ViewerAudio::Config config{c.enabled, kBoth, opened.open(), c.muted, [&] { ++failed; }};
        if (c.deviceFails)
            config.openPlayback = [](AudioPlayback::Fill) -> std::unique_ptr<AudioPlayback> {
                throw AudioDeviceError("no sound card");
            };
        ViewerAudio audio(config, sink);
        EXPECT_EQ(audio.requestMask(), c.before);
        EXPECT_FALSE(audio.hasDevice());  // nothing opened before the host sends sound
        audio.onPacket(format, 0, 0);
        if (c.deviceFails) {
            EXPECT_TRUE(eventually([&] { return failed.load() == 1; }));
        } else if (c.enabled) {
            EXPECT_TRUE(eventually([&] { return audio.hasDevice(); }));
        }
        EXPECT_EQ(audio.requestMask(), c.after);
        if (audio.hasDevice()) {
            EXPECT_EQ(audio.setMuted(!c.muted), c.muted ? kBoth : 0);
            EXPECT_EQ(audio.setMuted(c.muted), c.after);
        }
        audio.stopDevice();
        EXPECT_FALSE(audio.hasDevice());
    }
    std::lock_guard lock(mutex);
    const std::string said =
        "audio: no output device (no sound card); the session goes on without sound";
    EXPECT_EQ(std::count(log.begin(), log.end(), said), 1);
}

TEST(ViewerAudio, MutedPlaysSilenceAndTheVideoDelaySetsTheTarget) {
    const std::vector<uint8_t> codecs = test::workingAudioCodecs();
    if (codecs.empty())
        GTEST_SKIP() << test::kNoAudioEncoderText;
    Opened opened;
    ViewerAudio audio({true, kBoth, opened.open(), false}, {});
    std::unique_ptr<AudioEncoder> encoder = createAudioEncoder(codecs.front());
    Packet format{.type = uint8_t(PacketType::AudioFormat), .audioFormat = encoder->format()};
    const int64_t start = test::audioSteadyNs();
    audio.onPacket(format, start, 0);
    ASSERT_TRUE(eventually([&] { return audio.hasDevice(); }));
    for (int i = 0; i < 5; ++i)
        audio.videoPresented(1'000'000'000, 1'150'000'000);
    audio.videoPresented(1'000'000'000, 10'000'000'000);  // a stall is not followed
    EXPECT_EQ(audio.videoDelayNs(), 150'000'000);
    EXPECT_EQ(audio.codec(), codecs.front());
    EXPECT_EQ(audio.stats().targetDelayNs, 150'000'000);
    audio.setMuted(true);
    sendSound(audio, *encoder, start, 50, test::audioSteadyNs());
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    for (float v : opened.device.load()->recorded())
        ASSERT_EQ(v, 0.0f);
    EXPECT_GT(audio.stats().jitter.playedSamples, 0u);  // it played on, unheard
}

// A picture far ahead of its sound waits until it leads by at most kMaxVideoLeadNs; none
// waits while no sound plays or the viewer is muted.
TEST(ViewerAudio, PicturesAheadOfTheirSoundAreHeld) {
    const std::vector<uint8_t> codecs = test::workingAudioCodecs();
    if (codecs.empty())
        GTEST_SKIP() << test::kNoAudioEncoderText;
    Opened opened;
    ViewerAudio audio({true, kBoth, opened.open(), false}, {});
    const int64_t start = test::audioSteadyNs();
    EXPECT_EQ(audio.videoHoldNs(uint64_t(start), start), 0);  // no sound yet
    std::unique_ptr<AudioEncoder> encoder = createAudioEncoder(codecs.front());
    audio.onPacket({.type = uint8_t(PacketType::AudioFormat), .audioFormat = encoder->format()},
                   start, 0);
    ASSERT_TRUE(eventually([&] { return audio.hasDevice(); }));
    sendSound(audio, *encoder, start, 100, start);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int64_t now = test::audioSteadyNs();
    const int64_t sound = audio.stats().lastDelayNs;
    ASSERT_GT(sound, ViewerAudio::kMaxVideoLeadNs);
    // Captured just now: held until it trails by the sound's delay less the lead allowed.
    EXPECT_NEAR(double(audio.videoHoldNs(uint64_t(now), now)),
                double(sound - ViewerAudio::kMaxVideoLeadNs), 15e6);
    // Already late enough: no hold; absurdly early: at most the cap.
    EXPECT_EQ(audio.videoHoldNs(uint64_t(now - 500'000'000), now), 0);
    EXPECT_EQ(audio.videoHoldNs(uint64_t(now + 10'000'000'000), now), ViewerAudio::kMaxVideoHoldNs);
    audio.setMuted(true);
    EXPECT_EQ(audio.videoHoldNs(uint64_t(now), now), 0);
}

}  // namespace
}  // namespace ov
