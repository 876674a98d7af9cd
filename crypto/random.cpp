#include "crypto/random.hpp"

namespace ov {

uint64_t random64FromBytes(const std::array<uint8_t, 8>& bytes) {
    uint64_t value = 0;
    for (uint8_t b : bytes) {
        value = (value << 8) | b;
    }
    return value;
}

uint64_t random64() {
    std::array<uint8_t, 8> bytes;
    randomBytes(bytes.data(), bytes.size());
    return random64FromBytes(bytes);
}

}  // namespace ov
