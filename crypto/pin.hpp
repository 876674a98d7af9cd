#pragma once
// Six-digit PINs that a host shows its user.

#include <cstdint>
#include <string>

namespace ov {

constexpr uint32_t kPinModulus = 1000000;  // six decimal digits

// A fresh PIN from random64(); any thread.
std::string generatePin();

// The PIN for one 64-bit random value: value mod 1000000 with leading zeros, always six
// characters. The modulo bias of a 64-bit value is negligible.
std::string pinFromRandom(uint64_t value);

}  // namespace ov
