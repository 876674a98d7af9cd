#pragma once
// The instruction sets the vector kernels are written for, and which of them this CPU runs:
// one probe for every module that dispatches between scalar, SSE2, AVX2 and AVX-512 code.

#include <vector>

namespace ov {

// Avx512 means AVX-512F and BW with the OS saving their registers; a module without an AVX-512
// kernel runs its AVX2 one there.
enum class SimdLevel { Scalar, Sse2, Avx2, Avx512 };

const char* toString(SimdLevel level);
bool cpuSupports(SimdLevel level);             // any thread
SimdLevel bestSimdLevel();                     // the widest level this CPU runs; any thread
std::vector<SimdLevel> supportedSimdLevels();  // those this CPU runs, lowest first

}  // namespace ov
