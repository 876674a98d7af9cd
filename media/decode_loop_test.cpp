#include "media/decode_loop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace ov {
namespace {

using namespace std::chrono_literals;

EncodedFrame keyframe(uint8_t tag) {
    return {{{0x67, tag}, {0x68, tag}}, {0, 0, 0, 1, tag}};
}

EncodedFrame deltaFrame(uint8_t tag) {
    return {{}, {0, 0, 0, 1, tag}};
}

// Produces a 2 x 1 picture whose first byte is the frame's last data byte, except for frames
// tagged 0, which give no picture.
class FakeDecoder : public VideoDecoder {
  public:
    explicit FakeDecoder(std::vector<uint8_t>* seen, bool throwOnFf = false)
        : seen_(seen), throwOnFf_(throwOnFf) {}
    bool decode(const EncodedFrame& frame, Picture& picture) override {
        const uint8_t tag = frame.data.back();
        seen_->push_back(tag);
        if (tag == 0xFF && throwOnFf_)
            throw std::runtime_error("MFCreateSample failed (0x8007000E)");
        if (tag == 0)
            return false;
        picture.resize(2, 1);
        picture.pixels[0] = tag;
        return true;
    }

  private:
    std::vector<uint8_t>* seen_;
    bool throwOnFf_;
};

TEST(DecodeQueue, PopsInArrivalOrderAndStopsWithEntriesLeft) {
    DecodeQueue q;
    q.push(deltaFrame(1), 10);
    q.push(deltaFrame(2), 20);
    auto a = q.pop();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->token, 10u);
    EXPECT_EQ(a->frame, deltaFrame(1));
    q.stop();
    EXPECT_FALSE(q.running());
    EXPECT_FALSE(q.pop());  // the second entry is discarded with the queue
    EXPECT_EQ(q.size(), 1u);
}

TEST(DecodeQueue, StopWakesABlockedPop) {
    DecodeQueue q;
    std::atomic<bool> returned{false};
    std::thread t([&] {
        EXPECT_FALSE(q.pop());
        returned = true;
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(returned);
    q.stop();
    t.join();
    EXPECT_TRUE(returned);
}

TEST(PictureHandOff, TwoPicturesBeforeOnePaintLeaveOnlyTheSecondToken) {
    PictureHandOff h;
    Picture p;
    p.resize(4, 2);
    p.pixels[0] = 1;
    h.publish(p, 111);
    EXPECT_EQ(p.width, 0);  // the previous, empty picture came back for reuse
    p.resize(4, 2);
    p.pixels[0] = 2;
    h.publish(p, 222);
    EXPECT_EQ(p.pixels[0], 1);
    EXPECT_EQ(h.pendingToken(), 222u);
    uint8_t painted = 0;
    EXPECT_EQ(h.present([&](const Picture& pic) { painted = pic.pixels[0]; }), 222u);
    EXPECT_EQ(painted, 2);
    EXPECT_EQ(h.present([](const Picture&) {}), 0u);  // nothing new
}

TEST(PictureHandOff, NoPictureBeforeTheFirst) {
    PictureHandOff h;
    int width = -1;
    EXPECT_EQ(h.present([&](const Picture& pic) { width = pic.width; }), 0u);
    EXPECT_EQ(width, 0);
}

struct LoopFixture {
    DecodeQueue queue;
    PictureHandOff handOff;
    std::vector<uint8_t> seen;
    std::atomic<int> ready{0};
    int failed = 0;
    std::vector<std::string> fatal;

    DecodeLoopHooks hooks(bool throwOnFf = false) {
        return {[this, throwOnFf] { return std::make_unique<FakeDecoder>(&seen, throwOnFf); },
                [this] { ++ready; }, [this] { ++failed; },
                [this](const std::string& text) { fatal.push_back(text); }};
    }
};

TEST(DecodeLoop, KeyframeWithoutPictureIsReportedOnceDeltaFrameNot) {
    LoopFixture f;
    f.queue.push(keyframe(0), 1);    // no picture: decodeFailed
    f.queue.push(deltaFrame(0), 2);  // no picture: nothing
    f.queue.push(keyframe(7), 3);
    f.queue.push(deltaFrame(8), 4);
    std::thread t([&] { runDecodeLoop(f.queue, f.handOff, f.hooks()); });
    while (f.queue.size() > 0)
        std::this_thread::sleep_for(1ms);
    // Wait for the last frame's hand-off, then stop.
    while (f.handOff.pendingToken() != 4)
        std::this_thread::sleep_for(1ms);
    f.queue.stop();
    t.join();
    EXPECT_EQ(f.seen, (std::vector<uint8_t>{0, 0, 7, 8}));
    EXPECT_EQ(f.failed, 1);
    EXPECT_EQ(f.ready, 2);
    EXPECT_TRUE(f.fatal.empty());
    uint8_t painted = 0;
    EXPECT_EQ(f.handOff.present([&](const Picture& p) { painted = p.pixels[0]; }), 4u);
    EXPECT_EQ(painted, 8);
}

TEST(DecodeLoop, DecoderThatCannotBeCreatedEndsWithTheNotice) {
    LoopFixture f;
    DecodeLoopHooks hooks = f.hooks();
    hooks.createDecoder = []() -> std::unique_ptr<VideoDecoder> {
        throw std::runtime_error("H.264 decoder failed (0x80040154)");
    };
    runDecodeLoop(f.queue, f.handOff, hooks);  // returns without waiting for frames
    ASSERT_EQ(f.fatal.size(), 1u);
    EXPECT_EQ(f.fatal[0], "Video decoder unavailable: H.264 decoder failed (0x80040154)");
}

TEST(DecodeLoop, FailureWhileDecodingEndsTheLoop) {
    LoopFixture f;
    f.queue.push(keyframe(5), 1);
    f.queue.push(deltaFrame(0xFF), 2);
    f.queue.push(deltaFrame(6), 3);
    runDecodeLoop(f.queue, f.handOff, f.hooks(true));
    EXPECT_EQ(f.seen, (std::vector<uint8_t>{5, 0xFF}));
    ASSERT_EQ(f.fatal.size(), 1u);
    EXPECT_EQ(f.fatal[0], "Video decoder unavailable: MFCreateSample failed (0x8007000E)");
    EXPECT_EQ(f.handOff.pendingToken(), 1u);
}

TEST(DecodeLoop, ThreeThreadsHandFramesAndPicturesOver) {
    // Session thread pushes, decode thread decodes, window thread paints; every picture it
    // sees is whole and the tokens it gets only grow.
    LoopFixture f;
    std::thread decoder([&] { runDecodeLoop(f.queue, f.handOff, f.hooks()); });
    std::atomic<bool> done{false};
    std::vector<uint64_t> presented;
    std::thread window([&] {
        while (!done) {
            const uint64_t token = f.handOff.present([](const Picture& p) {
                if (p.width != 0) {
                    EXPECT_EQ(p.width, 2);
                    EXPECT_EQ(p.pixels.size(), 8u);
                }
            });
            if (token)
                presented.push_back(token);
            std::this_thread::yield();
        }
    });
    constexpr uint64_t kFrames = 2000;
    for (uint64_t i = 1; i <= kFrames; ++i)
        f.queue.push(
            i % 60 == 1 ? keyframe(uint8_t(1 + i % 250)) : deltaFrame(uint8_t(1 + i % 250)), i);
    while (f.ready != int(kFrames))
        std::this_thread::sleep_for(1ms);
    f.queue.stop();
    decoder.join();
    done = true;
    window.join();
    EXPECT_EQ(f.seen.size(), kFrames);
    for (size_t i = 1; i < presented.size(); ++i)
        ASSERT_LT(presented[i - 1], presented[i]);
}

}  // namespace
}  // namespace ov
