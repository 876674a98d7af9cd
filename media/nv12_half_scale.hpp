#pragma once
// Halves an NV12 picture in both directions, each output sample the rounded mean of a 2 x 2
// block, for the smaller picture the host sends on a narrow link.

#include <cstdint>

#include "media/raw_frame.hpp"

namespace ov {

// The size of the halved picture: half of each side, made even, at least 2.
// 1920 x 1080 -> 960 x 540, 1364 x 766 -> 682 x 382.
int32_t halvedSide(int32_t side);

// Fills out (resized to halvedSide of each side) from in. Rows and columns of in beyond
// twice the output's are left out; a side of 2 stays 2 (averaged along the other side only).
void halveNv12(const RawFrame& in, RawFrame& out);

}  // namespace ov
