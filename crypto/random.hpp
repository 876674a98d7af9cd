#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
namespace ov {
// The operating system's generator (BCryptGenRandom / getrandom). Any thread. A generator
// that fails for good ends the process: no caller can be handed predictable bytes.
void randomBytes(uint8_t* out, size_t size);
// Eight random bytes, the first one most significant.
uint64_t random64();
// The assembly step of random64: the first byte is the most significant.
uint64_t random64FromBytes(const std::array<uint8_t, 8>& bytes);
}  // namespace ov
