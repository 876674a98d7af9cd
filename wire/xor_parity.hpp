#pragma once
// XOR parity over fragment payloads: the one operation behind both the fragmenter and repair.

#include <cstddef>
#include <cstdint>
#include <span>

namespace ov {

constexpr size_t kParityLengthField = 2;  // XOR of the group's payload lengths, big-endian

// dst[j] ^= src[j] for every j below both sizes.
inline void xorInto(std::span<uint8_t> dst, std::span<const uint8_t> src) {
    const size_t n = dst.size() < src.size() ? dst.size() : src.size();
    uint8_t* d = dst.data();
    const uint8_t* s = src.data();
    for (size_t j = 0; j < n; ++j)
        d[j] ^= s[j];
}

}  // namespace ov
