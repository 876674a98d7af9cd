#include "media/capture_fallback.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace ov {
namespace {

// A source of a fixed size on one of `count` displays; it can be told to lose its screen.
struct FakeSource : FrameSource {
    FakeSource(int32_t w, std::optional<uint32_t> display, bool* lost)
        : w_(w), current_(display.value_or(0)), lost_(lost) {}
    int32_t width() const override { return w_; }
    int32_t height() const override { return 100; }
    bool acquire(int, RawFrame& frame) override {
        frame.resize(w_, 100);
        return true;
    }
    DisplayAreas displays() override { return {{"one", 0, 0, w_, 100}, {"two", w_, 0, w_, 100}}; }
    uint32_t currentDisplay() const override { return current_; }
    int32_t w_;
    uint32_t current_;
    bool* lost_;
};

// Duplication gives 200-pixel pictures, GDI 100-pixel ones, so a test sees which one ran.
class CaptureFallbackTest : public ::testing::Test {
  protected:
    CapturePaths paths() {
        CapturePaths p;
        p.openPreferred = [this](std::optional<uint32_t> display) -> std::unique_ptr<FrameSource> {
            preferredOpens.push_back(display);
            if (!preferredWorks)
                throw std::runtime_error("DuplicateOutput failed (0x887A0004)");
            return std::make_unique<FakeSource>(200, display, &preferredLost);
        };
        p.preferredLost = [this](FrameSource&) { return preferredLost; };
        p.openFallback = [this](std::optional<uint32_t> display) -> std::unique_ptr<FrameSource> {
            fallbackOpens.push_back(display);
            if (!fallbackWorks)
                throw std::runtime_error("GetDC failed");
            return std::make_unique<FakeSource>(100, display, nullptr);
        };
        p.nowMs = [this] { return nowMs; };
        p.debug = [this](const std::string& line) { lines.push_back(line); };
        return p;
    }

    int32_t pictureWidth(CaptureFallback& c) {
        RawFrame f;
        EXPECT_TRUE(c.acquire(16, f) || c.acquire(16, f));
        return f.width;
    }

    bool preferredWorks = true;
    bool preferredLost = false;
    bool fallbackWorks = true;
    int64_t nowMs = 0;
    std::vector<std::optional<uint32_t>> preferredOpens;
    std::vector<std::optional<uint32_t>> fallbackOpens;
    std::vector<std::string> lines;
};

TEST_F(CaptureFallbackTest, PreferredRunsWhenItOpens) {
    CaptureFallback c(paths());
    EXPECT_FALSE(c.onFallback());
    EXPECT_EQ(pictureWidth(c), 200);
    EXPECT_TRUE(fallbackOpens.empty());
    EXPECT_EQ(lines, std::vector<std::string>{"capture: desktop duplication"});
}

TEST_F(CaptureFallbackTest, FallbackRunsAndPreferredIsRetriedWithGrowingPauses) {
    preferredWorks = false;
    CaptureFallback c(paths());
    ASSERT_TRUE(c.onFallback());
    EXPECT_EQ(pictureWidth(c), 100);
    EXPECT_TRUE(c.takeKeyframeWish());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "capture: GDI (desktop duplication: DuplicateOutput failed (0x887A0004); retrying "
              "after 1000 ms)");
    // Retries at 1 s, then 2 s, 4 s, 8 s, 16 s, 16 s after each failed one.
    const int64_t retries[] = {1000, 3000, 7000, 15000, 31000, 47000};
    for (const int64_t at : retries) {
        nowMs = at - 1;
        const size_t before = preferredOpens.size();
        pictureWidth(c);
        EXPECT_EQ(preferredOpens.size(), before) << "retried before " << at;
        nowMs = at;
        pictureWidth(c);
        EXPECT_EQ(preferredOpens.size(), before + 1) << "no retry at " << at;
    }
    // Once it opens it takes over, with a new chain.
    preferredWorks = true;
    nowMs = 47000 + 16000;
    EXPECT_EQ(pictureWidth(c), 200);
    EXPECT_FALSE(c.onFallback());
    EXPECT_TRUE(c.takeKeyframeWish());
    EXPECT_EQ(lines.back(), "capture: desktop duplication again");
}

TEST_F(CaptureFallbackTest, PreferredThatLosesTheScreenGivesWayToTheFallback) {
    CaptureFallback c(paths());
    EXPECT_EQ(pictureWidth(c), 200);
    EXPECT_FALSE(c.takeKeyframeWish());
    preferredLost = true;  // a remote session took the console, say
    RawFrame f;
    EXPECT_FALSE(c.acquire(16, f));
    EXPECT_TRUE(c.onFallback());
    EXPECT_TRUE(c.takeKeyframeWish());
    EXPECT_EQ(pictureWidth(c), 100);
    // An opened source that is lost at once is no better than one that did not open.
    nowMs = 1000;
    pictureWidth(c);
    EXPECT_TRUE(c.onFallback());
    EXPECT_EQ(lines.back().rfind("capture: GDI", 0), 0u) << lines.back();
    preferredLost = false;
    nowMs = 3000;
    EXPECT_EQ(pictureWidth(c), 200);
}

TEST_F(CaptureFallbackTest, NeitherOpeningNamesBothFailures) {
    preferredWorks = false;
    fallbackWorks = false;
    std::string text;
    try {
        CaptureFallback c(paths());
    } catch (const std::runtime_error& e) {
        text = e.what();
    }
    EXPECT_EQ(text, "DuplicateOutput failed (0x887A0004); GDI: GetDC failed");
}

TEST_F(CaptureFallbackTest, ChosenDisplayReopensTheWayThatRunsAndCarriesOverASwitch) {
    preferredWorks = false;
    CaptureFallback c(paths());
    c.takeKeyframeWish();
    EXPECT_FALSE(c.selectDisplay(2));
    EXPECT_EQ(fallbackOpens.size(), 1u);
    ASSERT_TRUE(c.selectDisplay(1));
    EXPECT_EQ(fallbackOpens.back(), std::optional<uint32_t>(1));
    EXPECT_EQ(c.currentDisplay(), 1u);
    EXPECT_TRUE(c.takeKeyframeWish());
    // The preferred way, back after its pause, opens on the chosen display.
    preferredWorks = true;
    nowMs = 1000;
    EXPECT_EQ(pictureWidth(c), 200);
    ASSERT_FALSE(c.onFallback());
    EXPECT_EQ(preferredOpens.back(), std::optional<uint32_t>(1));
    EXPECT_EQ(c.currentDisplay(), 1u);
    c.takeKeyframeWish();
    ASSERT_TRUE(c.selectDisplay(0));
    EXPECT_EQ(preferredOpens.back(), std::optional<uint32_t>(0));
    EXPECT_TRUE(c.takeKeyframeWish());
    // A display the preferred way cannot open on is taken by the fallback.
    preferredWorks = false;
    ASSERT_TRUE(c.selectDisplay(1));
    EXPECT_TRUE(c.onFallback());
    EXPECT_EQ(fallbackOpens.back(), std::optional<uint32_t>(1));
    EXPECT_EQ(pictureWidth(c), 100);
}

}  // namespace
}  // namespace ov
