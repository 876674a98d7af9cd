#include "session/video_receiver.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

namespace ov {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr uint64_t kMs = 1'000'000;
constexpr uint64_t kT0 = 1'000'000 * kMs;  // steady-clock times are far from zero
constexpr uint64_t kRtt = 10 * kMs;

// A frame payload whose parameter sets and data name the frame.
Bytes payloadOf(uint32_t id, size_t dataSize) {
    EncodedFrame f;
    f.parameterSets = {Bytes{0x67, uint8_t(id)}, Bytes{0x68}};
    f.data.resize(dataSize);
    for (size_t i = 0; i < dataSize; ++i)
        f.data[i] = uint8_t(i * 31 + id);
    return serializeFrame(f);
}

class VideoReceiverTest : public ::testing::Test {
  protected:
    VideoReceiverTest()
        : video({[this](const NackEntry& n) { nacks.push_back(n); }, [this] { ++keyframeRequests; },
                 [this](const AssembledFrame& f, const EncodedFrame& e) {
                     delivered.push_back(f.header.frameId);
                     frames.push_back(e);
                     return accept;
                 }}) {}

    void send(uint32_t id, bool keyframe, size_t size = 3000, std::set<uint16_t> lost = {}) {
        sendPayload(id, keyframe, payloadOf(id, size), lost);
    }
    void sendPayload(uint32_t id, bool keyframe, const Bytes& payload,
                     std::set<uint16_t> lost = {}) {
        for (const IndexedPacket& p :
             fragmentFrame(id, 1, keyframe, kFecGroup, 1, 2, 3, payload, kFragmentPayload)) {
            if (lost.count(p.index))
                continue;
            const Packet decoded = decodePacket(p.bytes);
            video.add(decoded.video, decoded.payload, now, kRtt);
        }
    }
    void advance(uint64_t ms) {
        for (uint64_t i = 0; i < ms; i += 4) {
            now += 4 * kMs;
            video.service(now, kRtt);
        }
    }

    uint64_t now = kT0;
    bool accept = true;
    std::vector<uint32_t> delivered;
    std::vector<EncodedFrame> frames;
    std::vector<NackEntry> nacks;
    int keyframeRequests = 0;
    VideoReceiver video;
};

TEST_F(VideoReceiverTest, FramesArriveParsedAndInOrder) {
    send(0, true);
    send(1, false);
    send(2, false, 0);
    EXPECT_THAT(delivered, ElementsAre(0, 1, 2));
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(serializeFrame(frames[1]), payloadOf(1, 3000));
    EXPECT_EQ(keyframeRequests, 0);
}

TEST_F(VideoReceiverTest, DeltaFramesBeforeTheFirstKeyframeAreNotDelivered) {
    send(5, false);
    send(6, false);
    send(7, true);
    send(8, false);
    EXPECT_THAT(delivered, ElementsAre(7, 8));
}

TEST_F(VideoReceiverTest, RefusedFrameDropsTheNextDeltaAndAsksForAKeyframe) {
    send(0, true);
    accept = false;
    send(1, false);
    accept = true;
    EXPECT_EQ(keyframeRequests, 1);
    EXPECT_TRUE(video.gate().needsKeyframe());
    send(2, false);
    EXPECT_THAT(delivered, ElementsAre(0, 1));
    now += 200 * kMs;
    send(3, true);
    EXPECT_THAT(delivered, ElementsAre(0, 1, 3));
}

TEST_F(VideoReceiverTest, KeyframeRequestsAreRateLimited) {
    send(0, true);
    video.decoderFailed(now, kRtt);
    now += 100 * kMs;
    video.decoderFailed(now, kRtt);
    EXPECT_EQ(keyframeRequests, 1);
    now += 51 * kMs;
    video.decoderFailed(now, kRtt);
    EXPECT_EQ(keyframeRequests, 2);
}

TEST_F(VideoReceiverTest, SingleLossIsRepairedWithoutANack) {
    send(0, true, 5000, {2});
    advance(20);
    EXPECT_THAT(delivered, ElementsAre(0));
    EXPECT_THAT(nacks, IsEmpty());
    EXPECT_EQ(video.counters().repaired, 1u);
}

TEST_F(VideoReceiverTest, TwoLossesInAGroupAreNacked) {
    send(0, true, 5000, {1, 3});
    advance(12);
    ASSERT_EQ(nacks.size(), 1u);
    EXPECT_EQ(nacks[0].frameId, 0u);
    EXPECT_THAT(nacks[0].missing, ElementsAre(1, 3));
    EXPECT_EQ(video.counters().nacksRequested, 1u);
}

TEST_F(VideoReceiverTest, LossesAreAskedForOnArrivalWithoutWaitingForTheService) {
    send(0, true, 5000, {1, 3});  // the group's parity shows both lost
    ASSERT_EQ(nacks.size(), 1u);
    EXPECT_THAT(nacks[0].missing, ElementsAre(1, 3));
    now += quickRetry(kRtt);
    video.service(now, kRtt);  // not answered: asked once more
    ASSERT_EQ(nacks.size(), 2u);
    EXPECT_THAT(nacks[1].missing, ElementsAre(1, 3));
}

TEST_F(VideoReceiverTest, RestartTakesFrameIdsFromZeroAgainAndKeepsCounters) {
    send(0, true, 5000, {2});
    for (uint32_t id = 1; id < 50; ++id)
        send(id, false);
    EXPECT_EQ(delivered.size(), 50u);
    video.restart();
    delivered.clear();
    send(0, false);  // a stale delta of the new stream is held back
    send(1, true);
    send(2, false);
    EXPECT_THAT(delivered, ElementsAre(1, 2));
    EXPECT_EQ(video.counters().repaired, 1u);
}

TEST_F(VideoReceiverTest, UnparsablePayloadIsDroppedSilently) {
    sendPayload(0, true, Bytes{2, 0, 9});  // two sets announced, the first runs past the end
    EXPECT_THAT(delivered, IsEmpty());
    send(1, false);
    EXPECT_THAT(delivered, ElementsAre(1));
}

TEST_F(VideoReceiverTest, StalledGapEndsInAGiveUpAndAKeyframeRequest) {
    send(0, true);
    send(1, false, 3000, {0, 1, 2, 3});  // nothing of frame 1 but its parity
    send(2, false);
    advance(400);
    EXPECT_THAT(delivered, ElementsAre(0));
    EXPECT_GE(video.counters().giveUps, 1u);
    EXPECT_GE(keyframeRequests, 1);
}

}  // namespace
}  // namespace ov
