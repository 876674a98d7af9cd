#include <windows.h>
// bcrypt.h needs the base types of windows.h first.
#include <bcrypt.h>

#include <cstdio>
#include <cstdlib>

#include "crypto/random.hpp"

namespace ov {

namespace {
constexpr size_t kMaxChunk = 1u << 30;  // BCryptGenRandom takes a ULONG length
}

void randomBytes(uint8_t* out, size_t size) {
    while (size > 0) {
        size_t chunk = size < kMaxChunk ? size : kMaxChunk;
        NTSTATUS status =
            BCryptGenRandom(nullptr, out, ULONG(chunk), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (status < 0) {
            std::fputs("BCryptGenRandom failed: no system random generator\n", stderr);
            std::abort();
        }
        out += chunk;
        size -= chunk;
    }
}

}  // namespace ov
