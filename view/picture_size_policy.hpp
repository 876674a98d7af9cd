#pragma once
// Whether the host sends its picture at full size or halved for the current target bit rate.
// Below about 2 Mbit/s a 1080p60 picture gets too few bits to be read; half the size in each
// direction gets four times the bits per pixel. Two thresholds and a hold time keep a rate
// that wanders about one of them from switching back and forth, since every switch costs a
// new encoder and a keyframe.
//
// Threads: the pipeline thread only.

#include <cstdint>

namespace ov {

constexpr int64_t kHalfPictureBelowBitRate = 2'000'000;
constexpr int64_t kFullPictureFromBitRate = 3'000'000;
constexpr int64_t kPictureSizeHoldNs = 5'000'000'000;  // the least time between two switches

class PictureSizePolicy {
  public:
    // Whether to halve the picture at bitsPerSecond at nowNs (steady-clock nanoseconds).
    bool halved(int64_t bitsPerSecond, int64_t nowNs);

  private:
    bool halved_ = false;
    bool switched_ = false;  // whether there was a switch yet
    int64_t switchedAtNs_ = 0;
};

}  // namespace ov
