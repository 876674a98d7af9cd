/*
 * Drives the receiver with really encoded packets on a simulated clock, so the tests need no
 * threads, network or sound device. Host makes the packets, run() delivers them with a fixed delay
 * while pulling output in 10 ms steps, and the tests judge the result by the receiver's counters
 * and by how much of the recent output is the 1 kHz tone. A tamper callback can change, lose or
 * repeat packets on their way. The format packet does not pass through run(); a test hands it over
 * itself.
 */
#include "audio/audio_receiver.hpp"

#include <gtest/gtest.h>

#include "audio/codec_test_support.hpp"
#include "audio/tone.hpp"

namespace ov {
namespace {

constexpr int64_t kMs = 1'000'000;
constexpr int64_t kOutputDelayNs = 20 * kMs;

// A host's Opus stream of a 1 kHz tone, as the packets the receiver sees.
struct Host {
    std::unique_ptr<AudioEncoder> encoder;
    uint8_t stream = 1;
    uint32_t sequence = 0;
    int64_t blocks = 0;
    std::vector<EncodedAudio> ready;

    Packet format() const {
        Packet p{.type = uint8_t(PacketType::AudioFormat), .audioFormat = encoder->format()};
        p.audioFormat.stream = stream;
        return p;
    }

    // The next frame, its capture time on the stream's own 10 ms grid.
    Packet next() {
        // The encoder may need several 10 ms blocks before it yields a frame, so blocks are fed
        // until one is ready.
        while (ready.empty()) {
            AudioBlock block{std::vector<float>(kAudioBlockSamples), blocks * 10 * kMs};
            // The tone's start position follows the block count, which keeps its phase continuous
            // from block to block.
            fillTone(block.samples, 1000, 0.5, blocks * kAudioBlockFrames);
            encoder->encode(block, ready);
            ++blocks;
        }
        Packet p{.type = uint8_t(PacketType::AudioData), .payload = ready.front().bytes};
        // The number is used up even if the packet is lost later, and that is what leaves a gap
        // for the receiver to notice.
        p.audio = {stream, sequence++, uint64_t(ready.front().captureTimeNs)};
        ready.erase(ready.begin());
        return p;
    }
};

struct ReceiverTest : ::testing::Test {
    void SetUp() override {
        if (test::workingAudioCodecs().empty())
            GTEST_SKIP() << test::kNoAudioEncoderText;
        host.encoder = createAudioEncoder(test::workingAudioCodecs().front());
    }

    AudioReceiver receiver;
    Host host;
    std::vector<float> played;
    int64_t now = 0;

    // Delivers frames 40 ms after capture and plays 10 ms per 10 ms, for ms milliseconds.
    void run(int64_t ms, const std::function<void(Packet&)>& tamper = {}) {
        // 480 stereo frames, 10 ms at 48 kHz.
        std::vector<float> out(2 * 480);
        for (int64_t end = now + ms * kMs; now < end; now += 10 * kMs) {
            // The next block would start at blocks * 10 ms; the first is encoded once now reaches
            // 40 ms. Both counters persist, so a second run() continues where the first stopped.
            while (host.blocks * 10 * kMs + 40 * kMs <= now) {
                Packet p = host.next();
                if (tamper)
                    tamper(p);
                // A tamper callback loses a packet by setting its type to 0.
                if (p.type != 0)
                    receiver.onPacket(p, now);
            }
            receiver.fill(out, now, kOutputDelayNs);
            played.insert(played.end(), out.begin(), out.end());
        }
    }

    double toneInLastHalfSecond() const {
        // 48,000 interleaved floats are 24,000 stereo frames, half a second. At least that much
        // must have been played: run(500) gives exactly enough.
        return toneShare(std::span<const float>(played.end() - 48'000, played.end()), 1000);
    }
};

TEST_F(ReceiverTest, PlaysTheToneAtTheTargetDelay) {
    receiver.onPacket(host.format(), now);
    run(2000);
    const AudioReceiver::Stats s = receiver.stats();
    EXPECT_GT(toneInLastHalfSecond(), 0.45);
    EXPECT_EQ(s.framesDropped, 0u);
    EXPECT_EQ(s.framesConcealed, 0u);
    EXPECT_EQ(s.streams, 1u);
    EXPECT_NEAR(double(s.delayP50Ns), double(s.targetDelayNs), 1.0 * kMs);
    EXPECT_LT(s.delayP95Ns - s.delayP50Ns, 2 * kMs);
}

TEST_F(ReceiverTest, FramesBeforeAnyFormatAreDropped) {
    run(500);
    EXPECT_EQ(receiver.stats().framesDecoded, 0u);
    EXPECT_GT(receiver.stats().framesDropped, 0u);
    EXPECT_FALSE(receiver.stats().playing);
    receiver.onPacket(host.format(), now);  // a late joiner starts mid-stream
    // The host has moved on by now, so the first frame accepted has a sequence number well above
    // 0.
    run(1500);
    EXPECT_GT(toneInLastHalfSecond(), 0.45);
}

TEST_F(ReceiverTest, LostFramesAreConcealedAndRepeatsDropped) {
    receiver.onPacket(host.format(), now);
    int n = 0;
    std::vector<Packet> seen;
    run(3000, [&](Packet& p) {
        ++n;
        // Losses are single frames, so each shows up as a step of 2 and is concealed once.
        if (n % 20 == 3)
            p.type = 0;  // lost (5 %)
        else if (n % 50 == 7 && !seen.empty())
            receiver.onPacket(seen.back(), now);  // a repeat of the one before
        seen.assign(1, p);
    });
    const AudioReceiver::Stats s = receiver.stats();
    // The margin allows for a loss at the very end, which no later frame reveals.
    EXPECT_NEAR(double(s.framesConcealed), n / 20.0, 2);
    EXPECT_GE(s.framesDropped, uint64_t(n / 50 - 1));
    EXPECT_EQ(s.jitter.restarts, 0u);
    EXPECT_GT(toneInLastHalfSecond(), 0.4);  // the tone goes on through the holes
}

TEST_F(ReceiverTest, SequenceJumpsNeitherCrashNorGrowTheBuffer) {
    receiver.onPacket(host.format(), now);
    int n = 0;
    // The jump applies to the frame after the current one. Adding 0x7FFFFFFF or 0x80000000 makes
    // the step negative, so frames are dropped until the numbering counts as restarted; 3 gives
    // step 4 and three concealed frames; 0xFFFFFFFF gives step 0, one drop; 1000 is too long to
    // conceal; 0 changes nothing.
    const uint32_t jumps[] = {0x7FFFFFFF, 0x80000000, 3, 0xFFFFFFFF, 1000, 0};
    run(3000, [&](Packet&) {
        if (++n % 25 == 0)
            host.sequence += jumps[(n / 25) % 6];
    });
    const AudioReceiver::Stats s = receiver.stats();
    EXPECT_LE(s.jitter.restarts + s.framesDropped, uint64_t(n));
    EXPECT_LE(s.framesConcealed, uint64_t(n) * AudioReceiver::kMaxConcealedFrames);
    EXPECT_GT(s.framesDecoded, uint64_t(n / 2));
    EXPECT_GT(toneInLastHalfSecond(), 0.3);  // and the sound goes on
}

TEST_F(ReceiverTest, AStreamKeepsItsFormatAndANewStreamStartsOver) {
    receiver.onPacket(host.format(), now);
    run(500);
    Packet changed = host.format();
    changed.audioFormat.frameSamples = 960;  // the same stream, another format
    receiver.onPacket(changed, now);
    Packet unplayable = host.format();
    // A new stream number gets this past the same-stream check, so the decoder factory has to
    // refuse it. Stream 1 must keep playing.
    unplayable.audioFormat.stream = 9;
    unplayable.audioFormat.sampleRate = 44100;
    receiver.onPacket(unplayable, now);
    receiver.onPacket(host.format(), now);  // the periodic repeat changes nothing
    run(1000);
    AudioReceiver::Stats s = receiver.stats();
    EXPECT_EQ(s.formatsRejected, 2u);
    EXPECT_EQ(s.streams, 1u);
    EXPECT_GT(toneInLastHalfSecond(), 0.45);

    // The host restarted its stream (a new encoder, sequence from 0).
    host.stream = 2;
    // Under the old stream number these frames would look old and be dropped; the new format
    // clears the sequence state first.
    host.sequence = 0;
    receiver.onPacket(host.format(), now);
    run(1500);
    s = receiver.stats();
    EXPECT_EQ(s.streams, 2u);
    EXPECT_GT(toneInLastHalfSecond(), 0.45);
}

TEST_F(ReceiverTest, FramesOfAnotherStreamAreDropped) {
    receiver.onPacket(host.format(), now);
    // The format went in directly, so only the data packets carry the wrong stream number.
    run(300, [](Packet& p) { p.audio.stream = 5; });
    EXPECT_EQ(receiver.stats().framesDecoded, 0u);
    EXPECT_GT(receiver.stats().framesDropped, 0u);
}

}  // namespace
}  // namespace ov
