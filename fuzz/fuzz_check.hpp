#pragma once
// The failure path of the fuzz targets' own checks: say which check failed, then abort, which
// libFuzzer and the replay driver both report as a crash with the input that caused it.
#include <cstdio>
#include <cstdlib>

namespace ov::fuzz {

inline void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

}  // namespace ov::fuzz
