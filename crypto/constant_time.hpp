#pragma once
#include <cstddef>
#include <cstdint>
namespace ov {
// Compares without an early exit; a length of 0 compares equal.
bool constantTimeEqual(const uint8_t* a, const uint8_t* b, size_t size);
// Overwrites a secret in a way the compiler cannot elide.
void secureWipe(void* data, size_t size);
}  // namespace ov
