#pragma once
// Four Poly1305 blocks at a time with AVX2, for long messages.

#include <cstddef>
#include <cstdint>

namespace ov::poly1305 {

constexpr size_t kAvx2Blocks = 4;  // blocks per step, one per 64-bit lane

bool avx2Supported();

// Absorbs 4 * groups 16-byte blocks, each with its 2^128 bit, into h = h[0] + h[1] 2^64 +
// h[2] 2^128 (h[2] <= 4 before and after), for the clamped r = r0 + r1 2^64. Gives the same
// h mod p as absorbing the blocks one by one; groups >= 1.
void blocksAvx2(uint64_t h[3], uint64_t r0, uint64_t r1, const uint8_t* data, size_t groups);

}  // namespace ov::poly1305
