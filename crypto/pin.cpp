#include "crypto/pin.hpp"

#include <cstdio>

#include "crypto/random.hpp"

namespace ov {

std::string pinFromRandom(uint64_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%06u", static_cast<unsigned>(value % kPinModulus));
    return text;
}

std::string generatePin() {
    return pinFromRandom(random64());
}

}  // namespace ov
