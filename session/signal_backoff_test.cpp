/*
 * Draws eight waits in a row from one backoff, then resets it and checks that the waits start
 * over.
 */
#include "session/signal_backoff.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace ov {
namespace {

TEST(SignalBackoff, DoublesToThirtySecondsAndStartsOverOnReset) {
    SignalBackoff backoff;
    std::vector<double> waits;
    for (int i = 0; i < 8; ++i)
        waits.push_back(backoff.next());
    // Doubling 16 gives 32, which is cut to 30.
    EXPECT_EQ(waits, (std::vector<double>{1, 2, 4, 8, 16, 30, 30, 30}));
    backoff.reset();
    EXPECT_EQ(backoff.next(), 1);
    EXPECT_EQ(backoff.next(), 2);
}

}  // namespace
}  // namespace ov
