#include "media/output_choice.hpp"

#include <gtest/gtest.h>

namespace ov {
namespace {

bool same(const std::optional<OutputEntry>& o, uint32_t adapter, uint32_t output) {
    return o && o->adapter == adapter && o->output == output;
}

// A hybrid-graphics laptop as DXGI lists it: the integrated GPU first with the built-in panel
// (not the primary here), the discrete GPU second with a detached output and the primary.
const std::vector<OutputEntry> kHybrid = {
    {0, 0, true, false},
    {1, 0, false, false},
    {1, 1, true, true},
};

TEST(OutputChoice, PrimaryOnTheSecondAdapterIsChosenThere) {
    EXPECT_TRUE(same(chooseOutput(kHybrid, std::nullopt), 1, 1));
}

TEST(OutputChoice, DisplayIndexCountsAttachedOutputsAcrossAdapters) {
    EXPECT_TRUE(same(chooseOutput(kHybrid, 0), 0, 0));
    EXPECT_TRUE(same(chooseOutput(kHybrid, 1), 1, 1));
    // Out of range: the primary, as without a choice.
    EXPECT_TRUE(same(chooseOutput(kHybrid, 2), 1, 1));
}

TEST(OutputChoice, WithoutAPrimaryTheFirstAttachedWithoutAnyNone) {
    EXPECT_TRUE(
        same(chooseOutput({{0, 0, false, false}, {0, 1, true, false}}, std::nullopt), 0, 1));
    // A primary flag on a detached output (a display switched off meanwhile) is not taken.
    EXPECT_TRUE(same(chooseOutput({{0, 0, false, true}, {1, 0, true, false}}, std::nullopt), 1, 0));
    EXPECT_FALSE(chooseOutput({{0, 0, false, false}}, std::nullopt));
    EXPECT_FALSE(chooseOutput({}, 0));
}

}  // namespace
}  // namespace ov
