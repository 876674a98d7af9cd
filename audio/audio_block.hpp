#pragma once
// The unit of sound between the devices and the codecs: 10 ms of interleaved 32-bit float
// samples (left, right) at 48 kHz, with the time its first sample was captured.

#include <cstdint>
#include <vector>

namespace ov {

constexpr int kAudioSampleRate = 48000;
constexpr int kAudioChannels = 2;
constexpr int kAudioBlockFrames = 480;  // 10 ms at 48 kHz
constexpr int kAudioBlockSamples = kAudioBlockFrames * kAudioChannels;

struct AudioBlock {
    std::vector<float> samples;  // kAudioBlockSamples values in [-1, 1], interleaved
    int64_t captureTimeNs = 0;   // the host's steady clock at the first sample
};

}  // namespace ov
