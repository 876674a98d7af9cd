#pragma once
// The ChaCha20 implementations behind chacha20Xor, one per instruction set, for the
// dispatcher and for the tests that hold every path to the same output.

#include <cstddef>
#include <cstdint>

#include "base/cpu_features.hpp"

namespace ov::chacha {

constexpr size_t kBlockSize = 64;
constexpr size_t kStateWords = 16;
constexpr size_t kCounterWord = 12;
constexpr size_t kMaxGroupSize = 16 * kBlockSize;  // the widest kernel's blocks per step

using Kernel = SimdLevel;
using ov::toString;

inline bool supported(Kernel kernel) {
    return cpuSupports(kernel);
}
inline Kernel best() {
    return bestSimdLevel();
}

// The RFC 8439 initial state: constants, key, counter, nonce.
void initState(uint32_t state[kStateWords], const uint8_t key[32], uint32_t counter,
               const uint8_t nonce[12]);

// XORs size bytes of keystream starting at the block in state[12], using kernel (which must
// be supported); afterwards state[12] counts the blocks used, a partial one included.
void xorStream(Kernel kernel, uint32_t state[kStateWords], const uint8_t* in, uint8_t* out,
               size_t size);

// Whole groups only: 4 blocks per group for SSE2, 8 for AVX2, 16 for AVX-512; state[12]
// advances.
void xorGroupsSse2(uint32_t state[kStateWords], const uint8_t* in, uint8_t* out, size_t groups);
void xorGroupsAvx2(uint32_t state[kStateWords], const uint8_t* in, uint8_t* out, size_t groups);
void xorGroupsAvx512(uint32_t state[kStateWords], const uint8_t* in, uint8_t* out, size_t groups);
// Fewer than 16 blocks (size below 1024, above 0) through one AVX-512 group; state[12]
// advances by the blocks used.
void xorTailAvx512(uint32_t state[kStateWords], const uint8_t* in, uint8_t* out, size_t size);

// Keystream of one group of the kernel (16, 8, 4 or 1 blocks) into out; state[12] advances past
// it. Returns the bytes written.
size_t keystreamGroup(Kernel kernel, uint32_t state[kStateWords], uint8_t out[kMaxGroupSize]);

// One keystream block from the state, without advancing it.
void scalarBlock(const uint32_t state[kStateWords], uint8_t out[kBlockSize]);

}  // namespace ov::chacha
