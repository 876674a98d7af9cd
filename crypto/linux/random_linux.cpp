#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "crypto/random.hpp"

namespace ov {

void randomBytes(uint8_t* out, size_t size) {
    // getrandom may return fewer bytes than asked for large requests or when a signal arrives.
    while (size > 0) {
        ssize_t got = getrandom(out, size, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            std::fputs("getrandom failed: no system random generator\n", stderr);
            std::abort();
        }
        out += got;
        size -= size_t(got);
    }
}

}  // namespace ov
