#pragma once
// The instruction sets the vector kernels are written for, and which of them this CPU runs:
// one probe for every module that dispatches between scalar, SSE2 and AVX2 code.

#include <vector>

namespace ov {

enum class SimdLevel { Scalar, Sse2, Avx2 };

const char* toString(SimdLevel level);
bool cpuSupports(SimdLevel level);             // any thread
SimdLevel bestSimdLevel();                     // the widest level this CPU runs; any thread
std::vector<SimdLevel> supportedSimdLevels();  // those this CPU runs, lowest first

}  // namespace ov
