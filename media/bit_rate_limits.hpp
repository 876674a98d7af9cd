#pragma once
// The range of the video encoders' target bit rate and the rate-control buffer that bounds
// each frame, shared by the encoders, the host controller and the host's rate control.

#include <algorithm>
#include <cstdint>

namespace ov {

constexpr int64_t kMinBitRate = 500'000;  // below this a picture is no longer readable
// The ceiling unless a setting raises it; also what a new host starts at.
constexpr int64_t kDefaultMaxBitRate = 15'000'000;
// The most any setting may raise the ceiling to; the encoders clamp to it.
constexpr int64_t kMaxBitRate = 100'000'000;

// The rate-control buffer holds this many frame times of the bit rate. It bounds a keyframe
// to about ten frame times of sending at the current rate (at 1 Mbit/s and 60 fps, 21 KB:
// 170 ms on a 1 Mbit/s link), where half a second let it grow tenfold; four or six frame
// times starved the frame after a forced keyframe.
constexpr int32_t kRateBufferFrames = 10;

constexpr int64_t clampBitRate(int64_t bitsPerSecond, int64_t ceiling = kMaxBitRate) {
    return std::clamp(bitsPerSecond, kMinBitRate, std::max(kMinBitRate, ceiling));
}

// The buffer size in bits for bitsPerSecond at frameRate frames per second.
constexpr int64_t rateBufferBits(int64_t bitsPerSecond, int32_t frameRate) {
    return bitsPerSecond * kRateBufferFrames / std::max(frameRate, 1);
}

}  // namespace ov
