/*
 * Collects chunks of any length into fixed-size blocks and queues the full ones for pop(). push()
 * first corrects the running date nextNs_ from the reported time, then advances it with each
 * sample it copies, so a block's date is set when its first sample arrives. There is no locking
 * here, so callers on different threads must provide it.
 */
#include "audio/block_assembler.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace ov {

namespace {
// About 20,833.33 ns; kept as a double so the fraction is not lost with every frame.
constexpr double kFrameNs = 1e9 / kAudioSampleRate;
}

void BlockAssembler::push(std::span<const float> frames, int64_t timeNs) {
    assert(frames.size() % kAudioChannels == 0);
    const double error = double(timeNs) - nextNs_;
    if (!started_ || std::abs(error) > double(kResyncNs)) {
        nextNs_ = double(timeNs);
        started_ = true;
        if (!partial_.samples.empty()) {
            // The part block ends where the stream broke: pad it to full length with silence.
            partial_.samples.resize(kAudioBlockSamples, 0.0f);
            blocks_.push_back(std::move(partial_));
            partial_ = AudioBlock{};
        }
    } else {
        // A report 1.6 ms late moves the date by 0.1 ms.
        nextNs_ += error / kSlewDivisor;
    }
    size_t at = 0;
    while (at < frames.size()) {
        if (partial_.samples.empty()) {
            partial_.samples.reserve(kAudioBlockSamples);
            partial_.captureTimeNs = std::llround(nextNs_);
        }
        const size_t take =
            std::min(frames.size() - at, size_t(kAudioBlockSamples) - partial_.samples.size());
        partial_.samples.insert(partial_.samples.end(), frames.begin() + std::ptrdiff_t(at),
                                frames.begin() + std::ptrdiff_t(at + take));
        nextNs_ += double(take / kAudioChannels) * kFrameNs;
        at += take;
        if (partial_.samples.size() == size_t(kAudioBlockSamples)) {
            blocks_.push_back(std::move(partial_));
            partial_ = AudioBlock{};
        }
    }
    // The oldest blocks go first, so a slow reader finds the newest sound.
    while (blocks_.size() > kMaxQueued) {
        blocks_.pop_front();
        ++dropped_;
    }
}

bool BlockAssembler::pop(AudioBlock& block) {
    if (blocks_.empty())
        return false;
    block = std::move(blocks_.front());
    blocks_.pop_front();
    return true;
}

}  // namespace ov
