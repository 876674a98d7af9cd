#pragma once
// Little-endian words from bytes, as the curve, scalar and MAC arithmetic reads its inputs on
// any host.

#include <cstdint>

namespace ov {

inline uint64_t loadLittleEndian64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) {
        v = (v << 8) | p[i];
    }
    return v;
}

}  // namespace ov
