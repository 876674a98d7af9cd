/*
 * Feeds RangeSet pieces through add and compares the prefix length and the pending list with what
 * the pieces should leave. The fixed cases take pieces in order, out of order and overlapping,
 * then ask covers and admits about states built the same way. The last test repeats the comparison
 * after each random add, against a plain bitmap.
 */
#include "transfer/range_set.hpp"

#include <gtest/gtest.h>

#include <random>

namespace ov {
namespace {

using Ranges = std::vector<RangeSet::Range>;

TEST(RangeSet, PiecesInOrderGrowThePrefix) {
    RangeSet set;
    set.add(0, 1100);
    set.add(1100, 2200);
    EXPECT_EQ(set.received(), 2200u);
    EXPECT_TRUE(set.pending().empty());
}

TEST(RangeSet, LaterPieceFirstThenTheGapLeavesNothingPending) {
    RangeSet set;
    set.add(1100, 2200);
    EXPECT_EQ(set.received(), 0u);
    EXPECT_EQ(set.pending(), (Ranges{{1100, 2200}}));
    set.add(0, 1100);
    EXPECT_EQ(set.received(), 2200u);
    EXPECT_TRUE(set.pending().empty());
}

TEST(RangeSet, OverlappingAndTouchingPiecesMerge) {
    RangeSet set;
    set.add(100, 200);
    set.add(300, 400);
    set.add(500, 600);
    EXPECT_EQ(set.pending(), (Ranges{{100, 200}, {300, 400}, {500, 600}}));
    set.add(150, 350);  // bridges the first two
    EXPECT_EQ(set.pending(), (Ranges{{100, 400}, {500, 600}}));
    set.add(400, 500);  // touches both neighbours
    EXPECT_EQ(set.pending(), (Ranges{{100, 600}}));
    set.add(50, 700);  // swallows everything
    EXPECT_EQ(set.pending(), (Ranges{{50, 700}}));
    // The prefix becomes 50 and so touches the piece starting at 50, which is enough to absorb it:
    // received jumps to 700.
    set.add(0, 50);
    EXPECT_EQ(set.received(), 700u);
    EXPECT_TRUE(set.pending().empty());
}

TEST(RangeSet, PrefixReachingIntoAPieceAbsorbsIt) {
    RangeSet set;
    set.add(1000, 2000);
    set.add(3000, 4000);
    // The prefix first reaches 1500, inside the piece from 1000, and then takes that piece's end,
    // 2000. The piece at 3000 stays pending because 2000 does not reach it.
    set.add(0, 1500);
    EXPECT_EQ(set.received(), 2000u);
    EXPECT_EQ(set.pending(), (Ranges{{3000, 4000}}));
}

TEST(RangeSet, CoversOnlyWhatIsHeld) {
    RangeSet set;
    set.add(0, 1000);
    set.add(2000, 3000);
    EXPECT_TRUE(set.covers(0, 1000));
    EXPECT_TRUE(set.covers(500, 600));
    EXPECT_TRUE(set.covers(2000, 3000));
    EXPECT_TRUE(set.covers(2500, 2600));
    EXPECT_FALSE(set.covers(900, 1100));   // reaches past the prefix
    EXPECT_FALSE(set.covers(1500, 2500));  // starts in the gap
    EXPECT_FALSE(set.covers(2500, 3100));  // ends past the piece
    // Ranges are half-open, so byte 3000 is the first one the piece ending at 3000 does not hold.
    EXPECT_FALSE(set.covers(3000, 3001));
}

TEST(RangeSet, FullSetRefusesNewGapsButTakesMergingPieces) {
    RangeSet set(2);
    set.add(10, 20);
    set.add(30, 40);
    EXPECT_FALSE(set.admits(50, 60));  // would be a third piece
    EXPECT_TRUE(set.admits(40, 45));   // touches the second
    EXPECT_TRUE(set.admits(15, 35));   // bridges both
    EXPECT_TRUE(set.admits(0, 5));     // extends the prefix
    // The prefix ends at 5, short of the piece at 10, so both pieces stay and the set is still
    // full.
    set.add(0, 5);
    EXPECT_EQ(set.pending().size(), 2u);
}

// Property: whatever order and overlap the pieces come in, the result equals a bitmap.
TEST(RangeSet, MatchesABitmapForRandomPieces) {
    // The fixed seed gives the same pieces on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        constexpr uint64_t kSize = 400;
        std::vector<bool> held(kSize, false);
        // With 60 pieces a round, the default cap of 4096 cannot be reached, so add needs no
        // admits before it.
        RangeSet set;
        for (int i = 0; i < 60; ++i) {
            const uint64_t start = rng() % kSize;
            // The length is at least 1, as add requires, and never passes kSize: a start of 399
            // leaves min(40, 1) = 1, so end is 400.
            const uint64_t end = start + 1 + rng() % std::min<uint64_t>(40, kSize - start);
            set.add(start, end);
            for (uint64_t b = start; b < end; ++b) {
                held[b] = true;
            }
            uint64_t prefix = 0;
            while (prefix < kSize && held[prefix]) {
                ++prefix;
            }
            ASSERT_EQ(set.received(), prefix);
            Ranges expected;
            for (uint64_t b = prefix; b < kSize; ++b) {
                if (!held[b]) {
                    continue;
                }
                // A byte that directly follows the last range extends it, so pieces that merely
                // touch are expected as one, as add merges them.
                if (!expected.empty() && expected.back().end == b) {
                    expected.back().end = b + 1;
                } else {
                    expected.push_back({b, b + 1});
                }
            }
            ASSERT_EQ(set.pending(), expected);
        }
    }
}

}  // namespace
}  // namespace ov
