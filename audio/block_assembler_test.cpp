#include "audio/block_assembler.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace ov {
namespace {

constexpr double kFrameNs = 1e9 / kAudioSampleRate;
constexpr int64_t kStart = 5'000'000'000;

// A device delivering frames numbered from 0 (each sample carries its frame's number), in
// chunks of uneven size, each reported at the time its first frame was captured plus an error.
struct Device {
    BlockAssembler assembler;
    int64_t frame = 0;
    void deliver(size_t frames, int64_t reportErrorNs = 0, double clockScale = 1.0) {
        std::vector<float> chunk(frames * 2);
        for (size_t i = 0; i < frames; ++i)
            chunk[2 * i] = chunk[2 * i + 1] = float(frame + int64_t(i));
        const auto trueNs = int64_t(std::llround(double(frame) * kFrameNs * clockScale));
        assembler.push(chunk, kStart + trueNs + reportErrorNs);
        frame += int64_t(frames);
    }
    std::vector<AudioBlock> take() {
        std::vector<AudioBlock> out;
        for (AudioBlock b; assembler.pop(b);)
            out.push_back(b);
        return out;
    }
};

TEST(BlockAssembler, CutsUnevenChunksIntoDatedBlocks) {
    Device device;
    for (size_t frames : {441u, 123u, 1000u, 1u, 480u, 2000u, 355u})
        device.deliver(frames);
    const std::vector<AudioBlock> blocks = device.take();
    ASSERT_EQ(blocks.size(), size_t(device.frame / kAudioBlockFrames));
    for (size_t k = 0; k < blocks.size(); ++k) {
        ASSERT_EQ(blocks[k].samples.size(), size_t(kAudioBlockSamples));
        EXPECT_EQ(blocks[k].samples[0], float(k * kAudioBlockFrames)) << "block " << k;
        EXPECT_EQ(blocks[k].samples.back(), float((k + 1) * kAudioBlockFrames - 1));
        EXPECT_NEAR(double(blocks[k].captureTimeNs), kStart + double(k) * 10e6, 1.0);
    }
}

// Reports that jitter by up to 2 ms still give dates close to the true ones, and a device
// clock 0.1 % fast against the steady clock is followed, not left to drift away.
TEST(BlockAssembler, SmoothsJitterAndFollowsDrift) {
    for (const double scale : {1.0, 1.001, 0.999}) {
        SCOPED_TRACE(scale);
        Device device;
        std::mt19937 random(11);
        std::uniform_int_distribution<int64_t> jitter(-2'000'000, 2'000'000);
        double worst = 0;
        for (int chunk = 0; chunk < 1000; ++chunk) {  // 10 s of 10 ms chunks
            device.deliver(480, jitter(random), scale);
            for (const AudioBlock& b : device.take()) {
                const double trueNs = double(b.samples[0]) * kFrameNs * scale + kStart;
                if (chunk > 50)
                    worst = std::max(worst, std::abs(double(b.captureTimeNs) - trueNs));
            }
        }
        EXPECT_LT(worst, 1'000'000) << "ns off at worst";
    }
}

// A report far from where the count leads (the device stopped and started again) restarts
// the dates there; the block that was under way is completed with silence.
TEST(BlockAssembler, JumpsToAReportFarOff) {
    Device device;
    device.deliver(480 + 100);
    const int64_t gapNs = 500'000'000;
    device.deliver(480, gapNs);
    const std::vector<AudioBlock> blocks = device.take();
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[1].captureTimeNs, kStart + 10'000'000);
    EXPECT_EQ(blocks[1].samples[199], 579.0f);
    EXPECT_EQ(blocks[1].samples[200], 0.0f);
    EXPECT_EQ(blocks[1].samples.back(), 0.0f);
    EXPECT_EQ(blocks[2].captureTimeNs, kStart + int64_t(std::llround(580 * kFrameNs)) + gapNs);
    EXPECT_EQ(blocks[2].samples[0], 580.0f);
}

// Nobody reading: the queue holds the newest half second and counts what it dropped.
TEST(BlockAssembler, HoldsABoundedQueue) {
    Device device;
    for (int i = 0; i < 200; ++i)
        device.deliver(480);
    EXPECT_EQ(device.assembler.queued(), BlockAssembler::kMaxQueued);
    EXPECT_EQ(device.assembler.dropped(), 200 - BlockAssembler::kMaxQueued);
    const std::vector<AudioBlock> blocks = device.take();
    EXPECT_EQ(blocks.front().samples[0], float((200 - BlockAssembler::kMaxQueued) * 480));
    EXPECT_EQ(blocks.back().samples[0], float(199 * 480));
}

}  // namespace
}  // namespace ov
