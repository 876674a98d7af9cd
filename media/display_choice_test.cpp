#include "media/display_choice.hpp"

#include <gtest/gtest.h>

namespace ov {
namespace {

DisplayAreas areas(size_t n, std::optional<size_t> primary = {}) {
    DisplayAreas out;
    for (size_t i = 0; i < n; ++i)
        out.push_back({std::string("D").append(std::to_string(i)), int32_t(i) * 100, 0, 100, 50,
                       primary == i});
    return out;
}

TEST(DisplayChoice, AnnouncedListKeepsOrderAndCapsCountSizeAndName) {
    DisplayAreas d = areas(20);
    d[0].width = 70000;  // no 16-bit size holds it
    d[0].height = -3;
    d[1].name = std::string(63, 'a').append("\xC3\xA9");  // "é" straddles the 64-byte cut
    d[2].name = std::string(70, 'b');
    const std::vector<DisplayInfo> out = announcedDisplays(d);
    ASSERT_EQ(out.size(), kMaxDisplays);
    EXPECT_EQ(out[0], (DisplayInfo{0, 0xFFFF, 0, "D0"}));
    EXPECT_EQ(out[1].name, std::string(63, 'a'));
    EXPECT_EQ(out[2].name, std::string(64, 'b'));
    EXPECT_EQ(out[15], (DisplayInfo{15, 100, 50, "D15"}));
    EXPECT_TRUE(announcedDisplays({}).empty());
}

TEST(DisplayChoice, DefaultIsThePrimaryElseTheFirst) {
    EXPECT_EQ(defaultDisplay(areas(3, 2)), 2u);
    EXPECT_EQ(defaultDisplay(areas(3)), 0u);
    EXPECT_EQ(defaultDisplay({}), 0u);
    // A primary past what can be announced cannot be chosen by a client either.
    EXPECT_EQ(defaultDisplay(areas(20, 17)), 0u);
}

TEST(DisplayChoice, ChoiceMustNameAnAnnouncedDisplay) {
    struct Case {
        uint32_t index;
        size_t count;
        std::optional<uint32_t> chosen;
    };
    const Case cases[] = {
        {0, 1, 0},
        {1, 2, 1},
        {2, 2, std::nullopt},
        {0, 0, std::nullopt},
        {15, 20, 15},
        {16, 20, std::nullopt},
        {0xFFFFFFFF, 3, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(validDisplayChoice(c.index, c.count), c.chosen) << c.index << " of " << c.count;
}

TEST(DisplayChoice, LabelsNameNumberAndSize) {
    EXPECT_EQ(displayLabel(0, {0, 1920, 1080, "DP-1"}), "Display 1: DP-1 (1920 \u00D7 1080)");
    EXPECT_EQ(displayLabel(15, {9, 640, 480, ""}), "Display 16 (640 \u00D7 480)");
    // Names from a hostile host: control characters and broken UTF-8 are replaced, the rest
    // (valid multi-byte characters) kept.
    EXPECT_EQ(displayLabel(1, {0, 1, 2, "a\nb\x01"}), "Display 2: a\uFFFDb\uFFFD (1 \u00D7 2)");
    EXPECT_EQ(displayLabel(0, {0, 1, 2, "\xC3\x28\xED\xA0\x80\xF0\x9F\x98\x80"}),
              "Display 1: \uFFFD(\uFFFD\uFFFD\uFFFD\U0001F600 (1 \u00D7 2)");
    EXPECT_EQ(displayLabel(0, {0, 1, 2, "\xE2\x82"}), "Display 1: \uFFFD\uFFFD (1 \u00D7 2)");
}

TEST(DisplayChoice, StepsWrapAtBothEnds) {
    struct Case {
        uint32_t current;
        size_t count;
        int step;
        uint32_t next;
    };
    const Case cases[] = {
        {0, 3, +1, 1}, {2, 3, +1, 0}, {0, 3, -1, 2}, {1, 3, -1, 0},
        {0, 1, +1, 0}, {0, 0, -1, 0}, {7, 3, +1, 0},  // a current index past a shrunk list
    };
    for (const Case& c : cases)
        EXPECT_EQ(steppedDisplay(c.current, c.count, c.step), c.next)
            << c.current << " of " << c.count << " step " << c.step;
}

}  // namespace
}  // namespace ov
