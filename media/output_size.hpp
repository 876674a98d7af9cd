#pragma once
// The size of the frames a screen source produces from a desktop of a given size.

#include <cstdint>

namespace ov {

constexpr int32_t kMaxCaptureWidth = 1920;  // the host never sends wider frames

struct FrameSize {
    int32_t width = 0;
    int32_t height = 0;
    bool operator==(const FrameSize&) const = default;
};

// Scales a source wider than maxWidth down to maxWidth, keeping its aspect; each side is then
// made even and at least 2. 2560 x 1440 -> 1920 x 1080, 1365 x 767 -> 1364 x 766.
FrameSize outputSize(int32_t sourceWidth, int32_t sourceHeight, int32_t maxWidth);

}  // namespace ov
