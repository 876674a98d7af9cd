/*
 * Drives the pacer with made-up times, so no test waits on a real clock. Packets are 1,000 bytes
 * by default, and at 8 Mbit/s the budget is one such packet a millisecond after the first burst.
 * Queueing never sends anything; packets leave only through release, so a test can fill the queue
 * at one instant and then step the time.
 */
#include "congestion/pacer.hpp"

#include <gtest/gtest.h>

namespace ov {
namespace {

constexpr int64_t kMs = 1'000'000;
// Far enough above zero that the test which steps the clock back 10 s still uses positive times.
constexpr int64_t kStart = 1'000'000 * kMs;

PacedPacket packet(PacketClass c, uint32_t frame, bool key = false, size_t size = 1'000) {
    PacedPacket p;
    p.packetClass = c;
    p.frameId = frame;
    p.keyframe = key;
    p.bytes.assign(size, uint8_t(frame));
    return p;
}

size_t bytesOf(const std::vector<PacedPacket>& batch) {
    size_t n = 0;
    for (const PacedPacket& p : batch)
        n += p.bytes.size();
    return n;
}

TEST(Pacer, SpreadsAFrameAtThePacingRateAfterTheBurstAllowance) {
    Pacer pacer(8'000'000);  // 1 MB/s: the 10 ms burst is 10 kB
    for (uint32_t i = 0; i < 100; ++i)
        ASSERT_TRUE(pacer.enqueue(packet(PacketClass::Video, 1), kStart));
    // The bucket holds 10,000 bytes: ten packets bring it to exactly 0, which still lets an
    // eleventh go, so 11,000 bytes leave.
    size_t sent = bytesOf(pacer.release(kStart));
    EXPECT_GE(sent, 10'000u);
    EXPECT_LE(sent, 11'000u);  // the burst, overshot by at most one packet
    // 1 ms at a time for 50 ms: 1 kB a millisecond, never early and never much late.
    for (int64_t t = 1; t <= 50; ++t) {
        const std::optional<int64_t> next = pacer.nextReleaseNs(kStart + t * kMs);
        ASSERT_TRUE(next);
        sent += bytesOf(pacer.release(kStart + t * kMs));
        EXPECT_NEAR(double(sent), 10'000.0 + 1'000.0 * double(t), 1'000.0) << t << " ms";
    }
    EXPECT_EQ(pacer.queuedBytes(), 100'000u - sent);
}

TEST(Pacer, NextReleaseIsWhenTheBucketRefills) {
    Pacer pacer(8'000'000);
    EXPECT_FALSE(pacer.nextReleaseNs(kStart)) << "nothing queued";
    pacer.enqueue(packet(PacketClass::Video, 1, false, 12'000), kStart);
    pacer.enqueue(packet(PacketClass::Video, 1, false, 1'000), kStart);
    ASSERT_EQ(pacer.release(kStart).size(), 1u) << "one packet larger than the bucket still goes";
    const int64_t next = *pacer.nextReleaseNs(kStart);
    // The 12,000-byte packet takes the 10,000-byte bucket to -2,000, repaid at 1,000 bytes a
    // millisecond.
    EXPECT_NEAR(double(next - kStart), 2.0 * double(kMs), 0.01 * double(kMs));  // 2 kB of debt
    EXPECT_TRUE(pacer.release(next - kMs / 10).empty());
    EXPECT_EQ(pacer.release(next).size(), 1u);
}

TEST(Pacer, ResendsGoBeforeVideoAndAudioBeforeBoth) {
    // The burst at this rate is 1.25 MB, so one release takes all four and the order shows the
    // class priority alone.
    Pacer pacer(1'000'000'000);
    pacer.enqueue(packet(PacketClass::Video, 5), kStart);
    pacer.enqueue(packet(PacketClass::Resend, 4), kStart);
    pacer.enqueue(packet(PacketClass::Audio, 0), kStart);
    pacer.enqueue(packet(PacketClass::Video, 6), kStart);
    const std::vector<PacedPacket> out = pacer.release(kStart);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].packetClass, PacketClass::Audio);
    EXPECT_EQ(out[1].packetClass, PacketClass::Resend);
    EXPECT_EQ(out[2].frameId, 5u);
    EXPECT_EQ(out[3].frameId, 6u);
}

TEST(Pacer, AKeyframeDropsTheOlderVideoAndResendsStillQueued) {
    Pacer pacer(1'000'000);  // slow: everything after the first packets waits
    for (uint32_t frame = 1; frame <= 3; ++frame)
        for (int i = 0; i < 5; ++i)
            pacer.enqueue(packet(PacketClass::Video, frame), kStart);
    pacer.enqueue(packet(PacketClass::Resend, 2), kStart);
    pacer.enqueue(packet(PacketClass::Audio, 0), kStart);
    // The 17 packets waiting are 17,000 bytes, 136 ms at 1 Mbit/s and below the overflow limit, so
    // what is dropped here is the keyframe's doing.
    pacer.enqueue(packet(PacketClass::Video, 4, true), kStart);
    EXPECT_EQ(pacer.queuedPackets(), 2u) << "the audio packet and the keyframe's fragment";
    // The 15 video packets of frames 1 to 3 and the resend of frame 2.
    EXPECT_EQ(pacer.dropped(), 16u);
    const std::vector<PacedPacket> out = pacer.release(kStart + 1'000 * kMs);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].frameId, 4u);
    EXPECT_TRUE(out[1].keyframe);
}

TEST(Pacer, AnEncoderOutrunningTheLinkEmptiesTheVideoQueueOnce) {
    Pacer pacer(800'000);  // 100 kB/s: 400 ms is 40 kB
    size_t accepted = 0;
    bool overflowed = false;
    pacer.enqueue(packet(PacketClass::Audio, 0), kStart);
    for (uint32_t i = 0; i < 100 && !overflowed; ++i) {
        // The audio packet and 39 video packets make 40,000 bytes, exactly 400 ms, which is still
        // allowed; the 40th video packet overflows.
        overflowed = !pacer.enqueue(packet(PacketClass::Video, i / 10), kStart);
        accepted += overflowed ? 0 : 1;
    }
    ASSERT_TRUE(overflowed);
    EXPECT_GE(accepted, 38u);
    EXPECT_LE(accepted, 40u) << "400 ms at the rate, the audio packet's share included";
    EXPECT_EQ(pacer.overflows(), 1u);
    EXPECT_EQ(pacer.queuedPackets(), 1u) << "only the audio packet stays";
    EXPECT_TRUE(pacer.enqueue(packet(PacketClass::Video, 20), kStart)) << "the next frame queues";
}

TEST(Pacer, AClockThatGoesBackOrARateOfZeroNeverStallsIt) {
    Pacer pacer(0);  // raised to the least rate
    EXPECT_EQ(pacer.rateBitsPerSecond(), Pacer::kMinBitsPerSecond);
    pacer.setRate(-5);
    EXPECT_EQ(pacer.rateBitsPerSecond(), Pacer::kMinBitsPerSecond);
    pacer.setRate(8'000'000);
    for (int i = 0; i < 30; ++i)
        pacer.enqueue(packet(PacketClass::Video, 1), kStart);
    // Raising the rate does not fill the bucket: it still holds the 3,000 bytes of the least
    // rate's burst, so four packets leave here and 26 wait.
    pacer.release(kStart);
    EXPECT_TRUE(pacer.release(kStart - 10'000 * kMs).empty()) << "earlier: nothing refilled";
    const std::optional<int64_t> next = pacer.nextReleaseNs(kStart - 10'000 * kMs);
    ASSERT_TRUE(next);
    EXPECT_LE(*next, kStart + 2 * kMs) << "the wait counts from the latest time seen";
    size_t sent = 0;
    // One packet leaves each millisecond, so the 26 are gone by the 26th step.
    for (int64_t t = 1; t <= 30; ++t)
        sent += pacer.release(kStart + t * kMs).size();
    EXPECT_EQ(pacer.queuedPackets(), 0u);
    EXPECT_GT(sent, 0u);
}

}  // namespace
}  // namespace ov
