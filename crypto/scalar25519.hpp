#pragma once
// Scalars modulo the Ed25519 group order L = 2^252 + 27742317777372353535851937790883648493,
// as 32 little-endian bytes. Constant time.

#include <cstddef>
#include <cstdint>

namespace ov::scalar {

constexpr size_t kScalarSize = 32;

// out = in mod L for a 64-byte little-endian value (a SHA-512 digest).
void reduce(uint8_t out[kScalarSize], const uint8_t in[64]);
// out = (a * b + c) mod L; a, b, c are any 32-byte values.
void mulAdd(uint8_t out[kScalarSize], const uint8_t a[kScalarSize], const uint8_t b[kScalarSize],
            const uint8_t c[kScalarSize]);
// s < L, compared from the most significant byte down (s is public: this may branch).
bool isCanonical(const uint8_t s[kScalarSize]);

}  // namespace ov::scalar
