#include "media/display_watch.hpp"

#include <gtest/gtest.h>

namespace ov {
namespace {

constexpr int64_t kSecond = kDisplayLookIntervalNs;

// A source whose displays a test sets; it selects what exists, as the screen sources do.
struct ListedSource : FrameSource {
    int32_t width() const override { return 2; }
    int32_t height() const override { return 2; }
    bool acquire(int, RawFrame&) override { return false; }
    DisplayAreas displays() override {
        ++looks;
        return list;
    }
    uint32_t currentDisplay() const override { return current; }
    bool selectDisplay(uint32_t index) override {
        if (index >= list.size())
            return false;
        current = index;
        return true;
    }
    DisplayAreas list = {{"left", 0, 0, 640, 480, true}, {"right", 640, 0, 800, 600, false}};
    uint32_t current = 0;
    int looks = 0;
};

DisplayAnnouncement announcement(const DisplayAreas& list, uint32_t current) {
    DisplayAnnouncement a{{}, current};
    for (size_t i = 0; i < list.size(); ++i)
        a.displays.push_back(
            {uint32_t(i), uint16_t(list[i].width), uint16_t(list[i].height), list[i].name});
    return a;
}

TEST(DisplayWatch, AnnouncesAtStartThenOnlyChangesSeenOnceASecond) {
    ListedSource source;
    DisplayWatch watch;
    DisplayWatch::Outcome o = watch.poll(source, 0);
    ASSERT_TRUE(o.announce);
    EXPECT_EQ(*o.announce, announcement(source.list, 0));
    EXPECT_TRUE(o.log.empty());
    // Within the second nothing is looked at, however often the pipeline asks.
    source.list.push_back({"third", 0, 600, 1024, 768, false});
    EXPECT_FALSE(watch.poll(source, kSecond - 1).announce);
    EXPECT_EQ(source.looks, 1);
    o = watch.poll(source, kSecond);
    ASSERT_TRUE(o.announce);
    EXPECT_EQ(o.announce->displays.size(), 3u);
    // The same list a second later is not sent again.
    EXPECT_FALSE(watch.poll(source, 2 * kSecond).announce);
}

TEST(DisplayWatch, ChoiceIsAppliedBeforeTheNextPictureAndAnnounced) {
    ListedSource source;
    DisplayWatch watch;
    watch.poll(source, 0);
    watch.choose(1);
    const DisplayWatch::Outcome o = watch.poll(source, 1);  // no second has passed
    EXPECT_EQ(source.current, 1u);
    ASSERT_TRUE(o.announce);
    EXPECT_EQ(o.announce->current, 1u);
    EXPECT_EQ(o.log, "display 2 of 2 displays chosen: right 800x600");
}

TEST(DisplayWatch, ChoicesOutOfRangeChangeNothingAndSaySo) {
    struct Case {
        DisplayAreas list;
        uint32_t index;
        const char* log;
    };
    const Case cases[] = {
        {ListedSource{}.list, 2, "display choice 2 ignored: the host has 2 displays"},
        {ListedSource{}.list, 0xFFFFFFFF,
         "display choice 4294967295 ignored: the host has 2 displays"},
        {{{"only", 0, 0, 8, 8, true}}, 1, "display choice 1 ignored: the host has 1 display"},
        {{}, 0, "display choice 0 ignored: the host has 0 displays"},  // the test pattern
    };
    for (const Case& c : cases) {
        ListedSource source;
        source.list = c.list;
        DisplayWatch watch;
        watch.poll(source, 0);
        watch.choose(c.index);
        const DisplayWatch::Outcome o = watch.poll(source, 1);
        EXPECT_EQ(o.log, c.log);
        EXPECT_EQ(source.current, 0u);
        EXPECT_FALSE(o.announce) << c.log;
    }
}

TEST(DisplayWatch, RestartForgetsTheChoiceAndAnnouncesAgain) {
    ListedSource source;
    DisplayWatch watch;
    ASSERT_TRUE(watch.poll(source, 0).announce);
    watch.choose(1);
    watch.restart();  // the next client starts on what the new pipeline opens
    const DisplayWatch::Outcome o = watch.poll(source, 1);
    EXPECT_EQ(source.current, 0u);
    ASSERT_TRUE(o.announce);
    EXPECT_EQ(o.announce->current, 0u);
    EXPECT_TRUE(o.log.empty());
}

TEST(DisplayWatch, LastOfSeveralChoicesBeforeAPollWins) {
    ListedSource source;
    DisplayWatch watch;
    watch.choose(1);
    watch.choose(0);
    const DisplayWatch::Outcome o = watch.poll(source, 0);
    EXPECT_EQ(source.current, 0u);
    EXPECT_EQ(o.log, "display 1 of 2 displays chosen: left 640x480");
}

}  // namespace
}  // namespace ov
