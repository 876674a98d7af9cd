#include "media/duplication_capture.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "media/check_hr.hpp"
#include "media/pointer_arrow.hpp"

namespace ov {
namespace {

constexpr int32_t kFail = int32_t(0x80004005);  // E_FAIL

// A scripted desktop: each acquisition takes the next result; every call is logged.
struct FakeScreen {
    struct Acquisition {
        int32_t result = 0;
        bool imageChanged = true;
    };

    std::deque<FrameSize> sizes;  // one per open(); the last one stays
    std::deque<Acquisition> acquisitions;
    std::deque<int32_t> openFailures;  // result codes of failing opens, before the sizes
    bool copyWorks = true;
    int32_t mapResult = 0;
    std::optional<ScreenPoint> pointer;
    uint8_t b = 0, g = 0, r = 255;  // every pixel of the desktop

    std::vector<std::string> log;
    Bytes pixels;
    FrameSize size;
};

class FakeDuplication : public DesktopDuplication {
  public:
    explicit FakeDuplication(FakeScreen& s) : s_(s) {}

    FrameSize open() override {
        s_.log.push_back("open");
        if (!s_.openFailures.empty()) {
            const int32_t code = s_.openFailures.front();
            s_.openFailures.pop_front();
            checkHr(code, "DuplicateOutput");
        }
        s_.size = s_.sizes.front();
        if (s_.sizes.size() > 1)
            s_.sizes.pop_front();
        return s_.size;
    }
    int32_t acquireFrame(int timeoutMs, bool& imageChanged) override {
        s_.log.push_back("acquire " + std::to_string(timeoutMs));
        FakeScreen::Acquisition a = s_.acquisitions.front();
        s_.acquisitions.pop_front();
        imageChanged = a.imageChanged;
        return a.result;
    }
    bool copyFrame() override {
        s_.log.push_back("copy");
        if (!s_.copyWorks)
            return false;
        s_.pixels.resize(size_t(s_.size.width) * size_t(s_.size.height) * 4);
        for (size_t i = 0; i < s_.pixels.size(); i += 4) {
            s_.pixels[i] = s_.b;
            s_.pixels[i + 1] = s_.g;
            s_.pixels[i + 2] = s_.r;
            s_.pixels[i + 3] = 255;
        }
        return true;
    }
    void releaseFrame() override { s_.log.push_back("release"); }
    BgraImage map() override {
        s_.log.push_back("map");
        checkHr(s_.mapResult, "Map");
        return {s_.pixels.data(), s_.size.width, s_.size.height, size_t(s_.size.width) * 4};
    }
    void unmap() override { s_.log.push_back("unmap"); }
    std::optional<ScreenPoint> pointer() override { return s_.pointer; }
    void pause(int ms) override { s_.log.push_back("pause " + std::to_string(ms)); }

  private:
    FakeScreen& s_;
};

using Log = std::vector<std::string>;

class DuplicationCaptureTest : public ::testing::Test {
  protected:
    std::unique_ptr<DuplicationCapture> open(FrameSize size = {64, 32}) {
        screen_.sizes = {size};
        auto capture = std::make_unique<DuplicationCapture>(
            std::make_unique<FakeDuplication>(screen_), kMaxCaptureWidth);
        screen_.log.clear();
        return capture;
    }
    void script(std::initializer_list<FakeScreen::Acquisition> a) {
        screen_.acquisitions.insert(screen_.acquisitions.end(), a);
    }
    uint8_t luma(int x, int y) const { return frame_.luma()[size_t(y) * frame_.width + x]; }

    FakeScreen screen_;
    RawFrame frame_;
};

TEST_F(DuplicationCaptureTest, OutputSizeFollowsTheDesktop) {
    auto wide = open({2560, 1440});
    EXPECT_EQ(wide->width(), 1920);
    EXPECT_EQ(wide->height(), 1080);
    EXPECT_EQ(wide->sourceSize(), (FrameSize{2560, 1440}));
    auto odd = open({1365, 767});
    EXPECT_EQ(odd->width(), 1364);
    EXPECT_EQ(odd->height(), 766);
}

TEST_F(DuplicationCaptureTest, FailedOpenThrowsTheStepText) {
    screen_.openFailures.push_back(int32_t(0x80004001));
    screen_.sizes.push_back({64, 32});
    try {
        DuplicationCapture capture(std::make_unique<FakeDuplication>(screen_), kMaxCaptureWidth);
        FAIL() << "opened";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "DuplicateOutput failed (0x80004001)");
    }
}

TEST_F(DuplicationCaptureTest, TimeOutGivesNothing) {
    auto capture = open();
    script({{kDxgiWaitTimeout}});
    EXPECT_FALSE(capture->acquire(kAcquireTimeoutMs, frame_));
    EXPECT_EQ(screen_.log, (Log{"acquire 16"}));
    EXPECT_EQ(frame_.width, 0);
}

TEST_F(DuplicationCaptureTest, FirstFrameCopiesEvenWhenOnlyThePointerMoved) {
    auto capture = open();
    script({{0, false}});
    ASSERT_TRUE(capture->acquire(kAcquireTimeoutMs, frame_));
    EXPECT_EQ(screen_.log, (Log{"acquire 16", "copy", "release", "map", "unmap"}));
    ASSERT_EQ(frame_.width, 64);
    ASSERT_EQ(frame_.height, 32);
    ASSERT_EQ(frame_.data.size(), RawFrame::byteSize(64, 32));
    // Pure red: Y 63, U 102, V 240.
    EXPECT_EQ(luma(0, 0), 63);
    EXPECT_EQ(frame_.chroma()[0], 102);
    EXPECT_EQ(frame_.chroma()[1], 240);
}

TEST_F(DuplicationCaptureTest, PointerOnlyUpdateReusesTheImage) {
    auto capture = open();
    script({{0, true}, {0, false}, {0, true}});
    ASSERT_TRUE(capture->acquire(kAcquireTimeoutMs, frame_));
    screen_.log.clear();
    screen_.r = 0;  // the desktop turns black, but the update says only the pointer moved
    ASSERT_TRUE(capture->acquire(kAcquireTimeoutMs, frame_));
    EXPECT_EQ(screen_.log, (Log{"acquire 16", "release", "map", "unmap"}));
    EXPECT_EQ(luma(5, 5), 63);
    ASSERT_TRUE(capture->acquire(kAcquireTimeoutMs, frame_));
    EXPECT_EQ(luma(5, 5), 16);
}

TEST_F(DuplicationCaptureTest, LostAccessPausesReopensAndSkipsTheFrame) {
    for (const int32_t lost : {kDxgiAccessLost, kDxgiInvalidCall}) {
        screen_ = {};
        auto capture = open({64, 32});
        screen_.sizes = {{2560, 1440}};  // the mode changed meanwhile
        script({{0, true}, {lost}, {0, false}});
        ASSERT_TRUE(capture->acquire(kAcquireTimeoutMs, frame_));
        screen_.log.clear();
        EXPECT_FALSE(capture->acquire(kAcquireTimeoutMs, frame_));
        EXPECT_EQ(screen_.log, (Log{"acquire 16", "pause 100", "open"}));
        EXPECT_EQ(capture->width(), 1920);
        EXPECT_EQ(capture->height(), 1080);
        // The reopened duplication has no image yet: the next frame copies it.
        screen_.log.clear();
        ASSERT_TRUE(capture->acquire(kAcquireTimeoutMs, frame_));
        EXPECT_EQ(screen_.log, (Log{"acquire 16", "copy", "release", "map", "unmap"}));
        EXPECT_EQ(frame_.width, 1920);
    }
}

TEST_F(DuplicationCaptureTest, FailedReopenThrows) {
    auto capture = open();
    screen_.openFailures.push_back(int32_t(0x887A0022));
    script({{kDxgiAccessLost}});
    try {
        capture->acquire(kAcquireTimeoutMs, frame_);
        FAIL() << "reopened";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "DuplicateOutput failed (0x887A0022)");
    }
}

TEST_F(DuplicationCaptureTest, OtherAcquisitionFailuresThrow) {
    auto capture = open();
    script({{kFail}});
    try {
        capture->acquire(kAcquireTimeoutMs, frame_);
        FAIL() << "acquired";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "AcquireNextFrame failed (0x80004005)");
    }
    EXPECT_EQ(screen_.log, (Log{"acquire 16"}));
}

TEST_F(DuplicationCaptureTest, NoImageYetGivesNothingUntilACopyWorks) {
    auto capture = open();
    screen_.copyWorks = false;
    script({{0, true}, {0, false}});
    EXPECT_FALSE(capture->acquire(kAcquireTimeoutMs, frame_));
    EXPECT_EQ(screen_.log, (Log{"acquire 16", "copy", "release"}));
    screen_.copyWorks = true;
    EXPECT_TRUE(capture->acquire(kAcquireTimeoutMs, frame_));
}

TEST_F(DuplicationCaptureTest, FailedMapThrowsAfterTheFrameIsReleased) {
    auto capture = open();
    screen_.mapResult = kFail;
    script({{0, true}});
    EXPECT_THROW(capture->acquire(kAcquireTimeoutMs, frame_), std::runtime_error);
    EXPECT_EQ(screen_.log, (Log{"acquire 16", "copy", "release", "map"}));
}

TEST_F(DuplicationCaptureTest, HiddenPointerDrawsNothing) {
    auto capture = open({128, 64});
    script({{0, true}});
    screen_.r = 0;  // black desktop: any white of the arrow would show
    ASSERT_TRUE(capture->acquire(kAcquireTimeoutMs, frame_));
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 128; ++x)
            ASSERT_EQ(luma(x, y), 16) << x << "," << y;
}

TEST_F(DuplicationCaptureTest, PointerAtTheBottomRightPixelDrawsOnlyItsTip) {
    auto capture = open({128, 64});
    script({{0, true}});
    screen_.b = screen_.g = screen_.r = 128;
    screen_.pointer = ScreenPoint{127, 63};
    ASSERT_TRUE(capture->acquire(kAcquireTimeoutMs, frame_));
    const uint8_t grey = luma(0, 0);
    int changed = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 128; ++x)
            changed += luma(x, y) != grey;
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(luma(127, 63), kArrowBlack);
}

TEST_F(DuplicationCaptureTest, PointerPositionIsScaledTheArrowIsNot) {
    auto capture = open({2560, 1440});
    script({{0, true}});
    screen_.b = screen_.g = screen_.r = 128;
    screen_.pointer = ScreenPoint{1280, 720};
    ASSERT_TRUE(capture->acquire(kAcquireTimeoutMs, frame_));
    EXPECT_EQ(luma(960, 540), kArrowBlack);
    EXPECT_EQ(luma(961, 542), kArrowWhite);  // row 3 "X.X"
    EXPECT_EQ(luma(969, 549), kArrowBlack);  // row 10 "X........X"
    EXPECT_EQ(luma(970, 549), luma(0, 0));
}

}  // namespace
}  // namespace ov
