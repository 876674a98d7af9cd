#include "base/cpu_features.hpp"

namespace ov {

const char* toString(SimdLevel level) {
    switch (level) {
        case SimdLevel::Scalar:
            return "scalar";
        case SimdLevel::Sse2:
            return "sse2";
        case SimdLevel::Avx2:
            return "avx2";
        case SimdLevel::Avx512:
            return "avx512";
    }
    return "?";
}

bool cpuSupports(SimdLevel level) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();  // safe even before the runtime's own constructor ran
    switch (level) {
        case SimdLevel::Scalar:
            return true;
        case SimdLevel::Sse2:
            return __builtin_cpu_supports("sse2");
        case SimdLevel::Avx2:
            return __builtin_cpu_supports("avx2");
        case SimdLevel::Avx512:  // the runtime's probe also checks that the OS saves zmm state
            return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    }
    return false;
#else
    return level == SimdLevel::Scalar;
#endif
}

SimdLevel bestSimdLevel() {
    // Decided once; the CPU does not change under a running process.
    static const SimdLevel kBest = cpuSupports(SimdLevel::Avx512) ? SimdLevel::Avx512
                                   : cpuSupports(SimdLevel::Avx2) ? SimdLevel::Avx2
                                   : cpuSupports(SimdLevel::Sse2) ? SimdLevel::Sse2
                                                                  : SimdLevel::Scalar;
    return kBest;
}

std::vector<SimdLevel> supportedSimdLevels() {
    std::vector<SimdLevel> out;
    for (SimdLevel level :
         {SimdLevel::Scalar, SimdLevel::Sse2, SimdLevel::Avx2, SimdLevel::Avx512}) {
        if (cpuSupports(level)) {
            out.push_back(level);
        }
    }
    return out;
}

}  // namespace ov
