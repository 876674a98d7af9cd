#include "media/display_roster.hpp"

#include <gtest/gtest.h>

namespace ov {
namespace {

std::vector<DisplayInfo> listOf(size_t n) {
    std::vector<DisplayInfo> out;
    for (size_t i = 0; i < n; ++i)
        out.push_back({uint32_t(i), 1920, 1080, std::string("M").append(std::to_string(i + 1))});
    return out;
}

TEST(DisplayRoster, EmptyAndFullListsAreBothUsable) {
    DisplayRoster roster;
    DisplayRoster::Update u = roster.update({}, 0);
    EXPECT_EQ(u.log, "The host lists no displays.");
    EXPECT_FALSE(u.select);
    EXPECT_TRUE(roster.labels().empty());
    EXPECT_FALSE(roster.current());
    EXPECT_FALSE(roster.step(+1));
    EXPECT_FALSE(roster.pick(0));

    u = roster.update(listOf(kMaxDisplays), 15);
    EXPECT_EQ(u.log, "The host has 16 displays, showing Display 16: M16 (1920 \u00D7 1080).");
    const std::vector<std::string> labels = roster.labels();
    ASSERT_EQ(labels.size(), 16u);
    EXPECT_EQ(labels[0], "Display 1: M1 (1920 \u00D7 1080)");
    EXPECT_EQ(roster.step(+1), 0u);  // wraps past the last
    EXPECT_EQ(roster.step(-1), 15u);
    EXPECT_EQ(roster.pick(3), 3u);
    EXPECT_FALSE(roster.pick(16));
    EXPECT_EQ(roster.current(), 3u);
}

TEST(DisplayRoster, CurrentPastTheListIsUnknown) {
    DisplayRoster roster;
    const DisplayRoster::Update u = roster.update(listOf(2), 7);
    EXPECT_EQ(u.log, "The host has 2 displays; it names none of them as shown.");
    EXPECT_FALSE(roster.current());
    EXPECT_EQ(roster.step(+1), 0u);
    EXPECT_EQ(roster.step(+1), 1u);
}

TEST(DisplayRoster, WantedDisplayIsSelectedOnceWhenOffered) {
    struct Case {
        std::optional<uint32_t> wanted;
        size_t count;
        uint32_t current;
        std::optional<uint32_t> select;
        bool notOffered;
    };
    const Case cases[] = {
        {1, 2, 0, 1, false},
        {1, 2, 1, std::nullopt, false},  // already shown: nothing to send
        {2, 2, 0, std::nullopt, true},
        {0, 0, 0, std::nullopt, true},
        {std::nullopt, 2, 0, std::nullopt, false},
    };
    for (const Case& c : cases) {
        DisplayRoster roster(c.wanted);
        const DisplayRoster::Update u = roster.update(listOf(c.count), c.current);
        EXPECT_EQ(u.select, c.select) << u.log;
        EXPECT_EQ(u.log.find("not offered") != std::string::npos, c.notOffered) << u.log;
        // Only the first list answers the wish.
        EXPECT_FALSE(roster.update(listOf(c.count), c.current).select);
    }
}

}  // namespace
}  // namespace ov
