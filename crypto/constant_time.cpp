#include "crypto/constant_time.hpp"

#include <cstring>

namespace ov {

bool constantTimeEqual(const uint8_t* a, const uint8_t* b, size_t size) {
    uint8_t diff = 0;
    for (size_t i = 0; i < size; ++i) {
        diff |= uint8_t(a[i] ^ b[i]);
    }
    // One test of the accumulated difference, after every byte has been seen.
    return ((uint32_t(diff) - 1) >> 8) & 1;
}

void secureWipe(void* data, size_t size) {
    if (size == 0) {
        return;
    }
    std::memset(data, 0, size);
    // The empty asm claims to read the memory, so the stores above cannot be dropped as dead.
    __asm__ __volatile__("" : : "r"(data) : "memory");
}

}  // namespace ov
