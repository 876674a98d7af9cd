#include "view/picture_size_policy.hpp"

#include <gtest/gtest.h>

#include <iterator>

#include "tests/support/stepped_clock.hpp"

namespace ov {
namespace {

constexpr int64_t kSecond = 1'000'000'000;

TEST(PictureSizePolicy, HalvesBelowOneThresholdAndComesBackAboveTheOther) {
    struct Step {
        int64_t afterNs;  // since the step before
        int64_t bitsPerSecond;
        bool halved;
    };
    const Step steps[] = {
        {0, 15'000'000, false},
        {kSecond, 2'000'000, false},     // at the lower threshold: still full
        {kSecond, 1'999'999, true},      // below it: halved at once (2 s)
        {kSecond, 2'900'000, true},      // between the two: stays halved
        {6 * kSecond, 2'999'999, true},  //
        {0, 3'000'000, false},           // at the upper one, the hold long over (9 s)
        {kSecond, 2'500'000, false},     // between: stays full
        {kSecond, 500'000, false},       // below, but 2 s after the last switch
        {2 * kSecond, 500'000, false},   // 4 s
        {kSecond - 1, 500'000, false},   // 1 ns short of 5 s
        {1, 500'000, true},              // 5 s after it (14 s)
        {kSecond, 15'000'000, true},     // held again
        {4 * kSecond, 15'000'000, false},
    };
    test::SteppedClock clock;
    PictureSizePolicy policy;
    for (size_t i = 0; i < std::size(steps); ++i) {
        clock.advance(steps[i].afterNs);
        EXPECT_EQ(policy.halved(steps[i].bitsPerSecond, clock.now()), steps[i].halved)
            << "step " << i;
    }
}

}  // namespace
}  // namespace ov
