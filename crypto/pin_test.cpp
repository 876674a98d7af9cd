#include "crypto/pin.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace ov {
namespace {

TEST(Pin, ReducesModuloAMillionWithLeadingZeros) {
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "000000"},       {7, "000007"},          {42, "000042"},
        {99999, "099999"},   {999999, "999999"},     {1000000, "000000"},
        {1000042, "000042"}, {UINT64_MAX, "551615"},  // 18446744073709551615
    };
    for (const auto& [value, pin] : cases)
        EXPECT_EQ(pinFromRandom(value), pin) << value;
}

TEST(Pin, GeneratedPinsAreSixDigits) {
    for (int i = 0; i < 100; ++i) {
        const std::string pin = generatePin();
        ASSERT_EQ(pin.size(), 6u);
        ASSERT_EQ(pin.find_first_not_of("0123456789"), std::string::npos) << pin;
    }
}

}  // namespace
}  // namespace ov
