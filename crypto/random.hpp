#pragma once
#include <cstddef>
#include <cstdint>
namespace ov {
// The operating system's generator (BCryptGenRandom / getrandom).
void randomBytes(uint8_t* out, size_t size);
// Eight random bytes, the first one most significant.
uint64_t random64();
}  // namespace ov
