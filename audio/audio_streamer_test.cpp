/*
 * Runs the streamer's real thread against fake capture and playback devices. One test joins it to
 * a receiver and checks that a tone comes out, at about the delay the buffer aims for; the other
 * checks that a device failure is logged and ends the thread. Since the work happens on other
 * threads, results are awaited through the log or by polling.
 */
#include "audio/audio_streamer.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "audio/audio_receiver.hpp"
#include "audio/codec_test_support.hpp"
#include "tests/support/audio_fakes.hpp"
#include "wire/packet.hpp"

namespace ov {
namespace {

using test::audioSteadyNs;

constexpr int64_t kMs = 1'000'000;

// The codec the tests stream; 0 where this system cannot encode one.
uint8_t bestCodec() {
    const std::vector<uint8_t> codecs = test::workingAudioCodecs();
    return codecs.empty() ? 0 : codecs.front();
}

// Collects log lines from the audio thread for the test thread to wait on. The sink keeps a
// pointer to this object, so it must outlive the streamer and is declared before it.
struct Logged {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;
    AudioStreamer::Log sink() {
        return [this](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
            changed.notify_all();
        };
    }
    bool waitFor(const std::string& part) {
        std::unique_lock lock(mutex);
        // The lines are searched before any waiting, so one logged earlier counts too. After 10
        // seconds the wait gives up and returns false.
        return changed.wait_for(lock, std::chrono::seconds(10), [&] {
            for (const std::string& l : lines)
                if (l.find(part) != std::string::npos)
                    return true;
            return false;
        });
    }
};

// The whole sound path in one process, in real time: the tone "captured" on one thread,
// encoded, packed, unpacked, decoded, buffered and pulled by a device on another.
TEST(AudioStreamer, AToneReachesTheDeviceAtTheBufferedDelay) {
    if (!bestCodec())
        GTEST_SKIP() << test::kNoAudioEncoderText;
    AudioReceiver receiver;
    std::atomic<int> formats{0};
    std::mutex sendMutex;
    Logged log;
    {
        // Both callbacks use the receiver declared outside this scope. Leaving the scope destroys
        // the streamer first and then the playback, so the final statistics are read after the
        // streamer's thread has been joined.
        test::RecordingPlayback playback(
            [&](std::span<float> out, int64_t now) { receiver.fill(out, now, 20 * kMs); });
        AudioStreamer streamer([] { return std::make_unique<test::ToneCapture>(1000.0); },
                               bestCodec(), 4,
                               [&](Bytes bytes) {
                                   // Decoding the bytes again puts the wire format in the tested
                                   // path, as a real session would.
                                   const Packet p = decodePacket(bytes);
                                   formats += p.type == uint8_t(PacketType::AudioFormat);
                                   std::lock_guard lock(sendMutex);
                                   receiver.onPacket(p, audioSteadyNs());
                               },
                               log.sink());
        std::this_thread::sleep_for(std::chrono::milliseconds(1600));
        EXPECT_TRUE(streamer.running());
        // Even with 20 ms frames, 1.6 seconds hold about 80, which leaves room for a slow start.
        EXPECT_GT(streamer.framesSent(), 50u);
        const std::vector<float> sound = playback.recorded();
        // One second of interleaved stereo; the check below looks at its last half second.
        ASSERT_GT(sound.size(), size_t(2 * 48'000));
        EXPECT_GT(tonePieces(std::span<const float>(sound.end() - 48'000, sound.end()), 1000), 0.8);
    }
    EXPECT_GE(formats.load(), 2);  // at the start and a second later
    const AudioReceiver::Stats s = receiver.stats();
    EXPECT_EQ(s.streams, 1u);
    EXPECT_EQ(s.framesConcealed, 0u);
    // Sleeping threads wake late by a few milliseconds on a busy machine; the delay stays
    // near what the buffer aims at.
    EXPECT_NEAR(double(s.delayP50Ns), double(s.targetDelayNs), 10.0 * kMs);
    // A fixed ceiling as well, since the comparison above would also pass if the target itself had
    // grown too large.
    EXPECT_LT(s.delayP50Ns, 200 * kMs);
    EXPECT_TRUE(log.waitFor("audio: streaming"));
}

TEST(AudioStreamer, NoDeviceOrALostOneEndsTheThreadWithAReason) {
    struct Case {
        const char* name;
        AudioStreamer::OpenCapture open;
    };
    const Case cases[] = {
        {"none",
         []() -> std::unique_ptr<AudioCapture> { throw AudioDeviceError("no sound server"); }},
        {"lost", [] { return std::make_unique<test::ToneCapture>(440.0, 0.5, 20); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!bestCodec() && std::string(c.name) == "lost") {
            std::printf("skipped the lost device: %s\n", test::kNoAudioEncoderText);
            continue;
        }
        Logged log;
        std::atomic<int> sent{0};
        AudioStreamer streamer(
            c.open, bestCodec(), 1, [&](Bytes) { ++sent; }, log.sink());
        EXPECT_TRUE(log.waitFor("audio: no sound from this machine: "));
        // The reason is logged just before running_ turns false, so seeing the line is not enough;
        // this polls for up to about 5 seconds.
        for (int i = 0; i < 1000 && streamer.running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_FALSE(streamer.running());
    }
}

}  // namespace
}  // namespace ov
