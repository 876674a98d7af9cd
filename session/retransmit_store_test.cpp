// What the store gives back for a NACK, and how long it keeps frames.

#include "session/retransmit_store.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ov {
namespace {

Bytes fragment(uint32_t frame, uint16_t index, char version = 'a') {
    const std::string text = std::to_string(frame) + "/" + std::to_string(index) + version;
    return Bytes(text.begin(), text.end());
}

std::vector<std::string> requested(const RetransmitStore& store, uint32_t frame,
                                   std::vector<uint16_t> missing) {
    std::vector<std::string> out;
    store.forEachRequested(frame, missing, [&](std::span<const uint8_t> bytes) {
        out.emplace_back(bytes.begin(), bytes.end());
    });
    return out;
}

// Frame `frame` with fragments 0 .. count-1, stored out of order as a sender may.
void sendFrame(RetransmitStore& store, uint32_t frame, uint16_t count) {
    for (uint16_t i = count; i-- > 0;)
        store.put(frame, i, fragment(frame, i));
    store.finishFrame(frame);
}

TEST(RetransmitStore, EmptyListAsksForEveryFragmentInIndexOrder) {
    RetransmitStore store;
    sendFrame(store, 7, 4);
    EXPECT_EQ(requested(store, 7, {}), (std::vector<std::string>{"7/0a", "7/1a", "7/2a", "7/3a"}));
}

TEST(RetransmitStore, ListedIndicesInTheirOrderSkippingOnesNotStored) {
    RetransmitStore store;
    store.put(3, 0, fragment(3, 0));
    store.put(3, 5, fragment(3, 5));
    store.finishFrame(3);
    EXPECT_EQ(requested(store, 3, {5, 2, 0, 5, 900}),
              (std::vector<std::string>{"3/5a", "3/0a", "3/5a"}));
    EXPECT_EQ(requested(store, 3, {}), (std::vector<std::string>{"3/0a", "3/5a"}));
}

TEST(RetransmitStore, AFragmentSentAgainReplacesTheOlderCopy) {
    RetransmitStore store;
    store.put(1, 0, fragment(1, 0, 'a'));
    store.put(1, 0, fragment(1, 0, 'b'));
    store.finishFrame(1);
    EXPECT_EQ(requested(store, 1, {0}), (std::vector<std::string>{"1/0b"}));
}

TEST(RetransmitStore, UnknownFrameGivesNothing) {
    RetransmitStore store;
    sendFrame(store, 1, 2);
    EXPECT_TRUE(requested(store, 2, {}).empty());
    EXPECT_TRUE(requested(store, 2, {0}).empty());
}

TEST(RetransmitStore, KeepsTheLast120FramesOnly) {
    RetransmitStore store;
    for (uint32_t frame = 0; frame < 300; ++frame) {
        sendFrame(store, frame, 2);
        EXPECT_LE(store.frameCount(), kRetransmitFrames);
    }
    EXPECT_EQ(store.frameCount(), kRetransmitFrames);
    EXPECT_FALSE(store.contains(179)) << "121 frames back";
    EXPECT_TRUE(requested(store, 179, {}).empty());
    EXPECT_TRUE(store.contains(180)) << "120 frames back";
    EXPECT_EQ(requested(store, 180, {1}), (std::vector<std::string>{"180/1a"}));
}

TEST(RetransmitStore, AFrameWithoutFragmentsStillTakesItsPlace) {
    RetransmitStore store;
    store.finishFrame(9);
    EXPECT_TRUE(store.contains(9));
    EXPECT_TRUE(requested(store, 9, {}).empty());
}

TEST(RetransmitStore, ClearForgetsEveryFrame) {
    RetransmitStore store;
    sendFrame(store, 0, 3);
    sendFrame(store, 1, 3);
    store.clear();
    EXPECT_EQ(store.frameCount(), 0u);
    EXPECT_TRUE(requested(store, 0, {}).empty());
    sendFrame(store, 0, 1);
    EXPECT_EQ(requested(store, 0, {}), (std::vector<std::string>{"0/0a"}));
}

}  // namespace
}  // namespace ov
