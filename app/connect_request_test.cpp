/*
 * Tests the trimming alone, then the acceptance built on it, including that an accepted PIN keeps
 * its own spaces.
 */
#include "app/connect_request.hpp"

#include <gtest/gtest.h>

namespace ov {
namespace {

TEST(ConnectRequest, TrailingSpacesGoLeadingOnesStay) {
    EXPECT_EQ(withoutTrailingSpaces("192.168.1.20   "), "192.168.1.20");
    EXPECT_EQ(withoutTrailingSpaces("  ABCDE-FGHJK "), "  ABCDE-FGHJK");
    EXPECT_EQ(withoutTrailingSpaces("host\t"), "host\t");  // only spaces are trimmed
    EXPECT_EQ(withoutTrailingSpaces("a b "), "a b");
    // Text of spaces alone shrinks to nothing, so the loop has to stop at the empty view.
    EXPECT_EQ(withoutTrailingSpaces("    "), "");
    EXPECT_EQ(withoutTrailingSpaces(""), "");
}

TEST(ConnectRequest, AcceptsATargetAndAPin) {
    EXPECT_EQ(acceptConnect("127.0.0.1   ", "123456"), (ConnectRequest{"127.0.0.1", "123456"}));
    EXPECT_EQ(acceptConnect("ABCDE-FGHJK", "0"), (ConnectRequest{"ABCDE-FGHJK", "0"}));
    EXPECT_EQ(acceptConnect("host", " 12 "), (ConnectRequest{"host", " 12 "}));  // PIN as typed
}

TEST(ConnectRequest, RefusesAMissingPartnerOrPin) {
    EXPECT_FALSE(acceptConnect("", "123456"));
    // Three spaces are not empty as typed; the refusal shows that the check runs on the trimmed
    // partner.
    EXPECT_FALSE(acceptConnect("   ", "123456"));
    EXPECT_FALSE(acceptConnect("127.0.0.1", ""));
    EXPECT_FALSE(acceptConnect("", ""));
}

}  // namespace
}  // namespace ov
