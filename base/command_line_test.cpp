/*
 * Tests parseNumber on accepted values, malformed text and numbers out of range.
 */
#include "base/command_line.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace ov {
namespace {

TEST(CommandLine, NumbersOutsideTheirRangeOrNotNumbersAreRefused) {
    EXPECT_EQ(parseNumber<uint16_t>("9000", 1, 65535, "--port"), 9000);
    EXPECT_DOUBLE_EQ(parseNumber<double>("2.5", 0, 100, "--loss"), 2.5);
    // "100.5" and "inf" do parse; only the range comparison refuses them.
    for (const char* bad : {"", "x", "1x", "-1", "100.5", "nan", "NaN", "inf", "-inf"})
        EXPECT_THROW(parseNumber<double>(bad, 0, 100, "--loss"), UsageError) << bad;
    // Too big for uint16_t, so from_chars already reports an error.
    EXPECT_THROW(parseNumber<uint16_t>("65536", 0, 65535, "--port"), UsageError);
}

}  // namespace
}  // namespace ov
