/*
 * Runs the host's sound against a tone or a failing device and checks which streams start, stop or
 * stay. The send and log callbacks run while the audio thread works, so they store decoded packets
 * and log lines under the fixture's mutex, and the helpers read them under the same lock. Each
 * test holds its HostAudio as a local, which is destroyed before the fixture members its callbacks
 * write to. Fixed sleeps give the thread time to send, or to show that it sends nothing.
 */
#include "app/host_audio.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "audio/codec_test_support.hpp"
#include "tests/support/audio_fakes.hpp"
#include "wire/packet.hpp"

namespace ov {
namespace {

using namespace std::chrono_literals;

constexpr uint8_t kBoth = kAudioCodecOpusBit | kAudioCodecAacBit;

// A host's sound with a tone for its device, and what it sent.
struct HostAudioTest : ::testing::Test {
    void SetUp() override { codecs = test::workingAudioCodecs(); }

    std::unique_ptr<HostAudio> make(bool share, AudioStreamer::OpenCapture open = {}) {
        HostAudio::Config c;
        c.share = share;
        c.codecs = audioCodecsAvailable();
        // An empty open function means the test does not care about the device and gets a 440 Hz
        // tone.
        c.openCapture = open ? open : [] { return std::make_unique<test::ToneCapture>(440.0); };
        return std::make_unique<HostAudio>(
            c,
            [this](Bytes b) {
                std::lock_guard lock(mutex);
                sent.push_back(decodePacket(b));
            },
            [this](const std::string& line) {
                std::lock_guard lock(mutex);
                log.push_back(line);
            });
    }

    // The stream numbers of the formats sent so far, and forgets the packets.
    std::vector<int> streamsSent() {
        std::lock_guard lock(mutex);
        std::vector<int> streams;
        // A format repeated within one stream counts once: formats of streams 2, 2, 3 give {2, 3}.
        // Data packets are passed over.
        for (const Packet& p : sent)
            if (p.type == uint8_t(PacketType::AudioFormat) &&
                (streams.empty() || streams.back() != p.audioFormat.stream))
                streams.push_back(p.audioFormat.stream);
        sent.clear();
        return streams;
    }
    size_t dataSent() {
        std::lock_guard lock(mutex);
        size_t n = 0;
        for (const Packet& p : sent)
            n += p.type == uint8_t(PacketType::AudioData);
        return n;
    }
    // Polls for up to about 2 seconds (400 tries, 5 ms apart), since the line may come from the
    // audio thread. The lock is released before each sleep so that the callback can add its line.
    bool logged(const std::string& part) {
        for (int i = 0; i < 400; ++i) {
            {
                std::lock_guard lock(mutex);
                for (const std::string& l : log)
                    if (l.find(part) != std::string::npos)
                        return true;
            }
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    std::vector<uint8_t> codecs;
    std::mutex mutex;
    std::vector<Packet> sent;
    std::vector<std::string> log;
};

TEST_F(HostAudioTest, StreamsWhileTheClientAsksAndSharingIsOn) {
    if (codecs.empty())
        GTEST_SKIP() << test::kNoAudioEncoderText;
    auto audio = make(true);
    audio->clientAsked(kBoth);
    EXPECT_EQ(audio->streamingCodec(), chooseAudioCodec(kBoth, audioCodecsAvailable()));
    std::this_thread::sleep_for(200ms);
    audio->clientAsked(kBoth);  // the request's repeat changes nothing
    std::this_thread::sleep_for(100ms);
    // Still only stream 1: a restart on the repeated request would have sent a format numbered 2.
    EXPECT_EQ(streamsSent(), std::vector<int>{1});
    audio->clientAsked(0);  // muted
    EXPECT_EQ(audio->streamingCodec(), 0);
    // Called only to drop the packets sent before the mute, so that the count below covers just
    // the 100 ms after it.
    streamsSent();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(dataSent(), 0u);
    audio->clientAsked(kBoth);  // unmuted: a new stream
    std::this_thread::sleep_for(100ms);
    audio->setShare(false);
    EXPECT_EQ(audio->streamingCodec(), 0);
    // The mask is the one already stored, so this request returns early; sharing being off keeps
    // the sound stopped.
    audio->clientAsked(kBoth);
    EXPECT_EQ(audio->streamingCodec(), 0);
    audio->setShare(true);
    std::this_thread::sleep_for(100ms);
    audio->clientGone();
    EXPECT_EQ(audio->streamingCodec(), 0);
    // Unmuting started stream 2 and turning sharing on again started stream 3; stream 1 was
    // dropped by the earlier call.
    EXPECT_EQ(streamsSent(), (std::vector<int>{2, 3}));
    EXPECT_TRUE(logged("audio: sound sharing turned off"));
}

TEST_F(HostAudioTest, NothingWithoutSharingOrACodecInCommon) {
    auto off = make(false);
    off->clientAsked(kBoth);
    EXPECT_EQ(off->streamingCodec(), 0);
    auto on = make(true);
    // The mask is not 0, so this counts as a request for sound and the mismatch gets logged.
    on->clientAsked(0x80);  // a codec this program does not know
    EXPECT_EQ(on->streamingCodec(), 0);
    std::this_thread::sleep_for(50ms);
    // Both objects send into the same list, so one check covers them both.
    EXPECT_TRUE(streamsSent().empty());
    EXPECT_TRUE(logged("audio: no codec in common with the viewer"));
}

TEST_F(HostAudioTest, NoDeviceIsLoggedOnceAndNotRetriedForEveryRequest) {
    std::atomic<int> opened{0};
    auto audio = make(true, [&]() -> std::unique_ptr<AudioCapture> {
        ++opened;
        throw AudioDeviceError("no sound server here");
    });
    audio->clientAsked(kBoth);
    EXPECT_TRUE(logged("audio: no sound from this machine: no sound server here"));
    // The mask stays the same, so these repeats end before update(), which would otherwise find
    // the thread stopped and open the device again.
    for (int i = 0; i < 5; ++i)
        audio->clientAsked(kBoth);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(opened.load(), 1);
    EXPECT_EQ(audio->streamingCodec(), 0);
}

}  // namespace
}  // namespace ov
