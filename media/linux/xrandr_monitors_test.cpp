// The XRandR monitors of a private Xvfb (split with `xrandr --setmonitor` as a user would) and
// the X11 capture of one of them at a time.

#include "media/linux/xrandr_monitors.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "media/linux/x11_capture.hpp"
#include "media/output_size.hpp"
#include "tests/support/linux/private_x_server.hpp"

#include <X11/Xlib.h>

namespace ov {
namespace {

using namespace std::chrono_literals;

constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 480;
constexpr uint8_t kRedLuma = 63;  // BT.601 limited range, as the capture converts
constexpr uint8_t kWhiteLuma = 235;

class XrandrMonitorsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!x_.display())
            GTEST_SKIP() << "needs " << ovtest::kXvfbPath << " to start a private X server";
    }

    void setMonitor(const std::string& name, const std::string& geometry) {
        ASSERT_EQ(x_.run({"xrandr", "--setmonitor", name, geometry, "none"}), 0)
            << "xrandr --setmonitor " << name << " " << geometry;
    }

    // Left half red, right half white, on a window over the whole screen.
    void paintHalves() {
        x_.paint({{0xFF0000, 0, 0, kScreenWidth / 2, kScreenHeight},
                  {0xFFFFFF, kScreenWidth / 2, 0, kScreenWidth / 2, kScreenHeight}});
    }

    // The next picture the capture fills, within a generous bound.
    static bool next(X11Capture& cap, RawFrame& frame) {
        for (int i = 0; i < 300; ++i) {
            if (cap.acquire(kAcquireTimeoutMs, frame))
                return true;
        }
        return false;
    }

    ovtest::PrivateXServer x_{std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) +
                              "x24"};
};

TEST_F(XrandrMonitorsTest, UnsplitScreenIsOneDisplay) {
    const DisplayAreas d = listXrandrMonitors(x_.display());
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].x, 0);
    EXPECT_EQ(d[0].width, kScreenWidth);
    EXPECT_EQ(d[0].height, kScreenHeight);
}

TEST_F(XrandrMonitorsTest, SetMonitorsAreListedInOrderAndClippedToTheScreen) {
    setMonitor("left", "640/169x480/127+0+0");
    setMonitor("right", "640/169x480/127+640+0");
    setMonitor("over", "400/100x300/80+1100+300");  // runs off the right and bottom edges
    setMonitor("outside", "100/10x100/10+1500+0");  // wholly beyond the screen
    const DisplayAreas d = listXrandrMonitors(x_.display());
    ASSERT_GE(d.size(), 3u);
    EXPECT_EQ(d[0], (DisplayArea{"left", 0, 0, 640, 480, false}));
    EXPECT_EQ(d[1], (DisplayArea{"right", 640, 0, 640, 480, false}));
    EXPECT_EQ(d[2], (DisplayArea{"over", 1100, 300, 180, 180, false}));
    for (const DisplayArea& a : d)
        EXPECT_NE(a.name, "outside");
}

TEST_F(XrandrMonitorsTest, CaptureFollowsTheSelectedMonitor) {
    setMonitor("left", "640/169x480/127+0+0");
    setMonitor("right", "640/169x480/127+640+0");
    paintHalves();
    X11Capture cap(kMaxCaptureWidth, x_.name());
    EXPECT_EQ(cap.currentDisplay(), 0u);
    EXPECT_EQ(cap.width(), 640);
    EXPECT_EQ(cap.height(), 480);
    RawFrame f;
    ASSERT_TRUE(next(cap, f));
    EXPECT_EQ(f.luma()[size_t(320 * 640 + 320)], kRedLuma);

    ASSERT_TRUE(cap.selectDisplay(1));
    EXPECT_EQ(cap.currentDisplay(), 1u);
    ASSERT_TRUE(next(cap, f));
    EXPECT_TRUE(cap.takeKeyframeWish());
    EXPECT_FALSE(cap.takeKeyframeWish());
    ASSERT_EQ(f.width, 640);
    EXPECT_EQ(f.luma()[size_t(10 * 640 + 10)], kWhiteLuma);

    // The whole screen, listed after the monitors that were set: both halves, twice as wide.
    const DisplayAreas listed = cap.displays();
    ASSERT_EQ(listed.size(), 3u);
    ASSERT_TRUE(cap.selectDisplay(2));
    ASSERT_TRUE(next(cap, f));
    EXPECT_TRUE(cap.takeKeyframeWish());
    ASSERT_EQ(f.width, kScreenWidth);
    EXPECT_EQ(f.luma()[size_t(240 * kScreenWidth + 100)], kRedLuma);
    EXPECT_EQ(f.luma()[size_t(240 * kScreenWidth + 1000)], kWhiteLuma);

    // A choice beyond the list changes nothing.
    EXPECT_FALSE(cap.selectDisplay(3));
    EXPECT_FALSE(cap.selectDisplay(0xFFFFFFFF));
    EXPECT_EQ(cap.currentDisplay(), 2u);
    EXPECT_FALSE(cap.takeKeyframeWish());
}

TEST_F(XrandrMonitorsTest, RemovedMonitorFallsBackToTheDefault) {
    setMonitor("left", "640/169x480/127+0+0");
    setMonitor("right", "640/169x480/127+640+0");
    paintHalves();
    X11Capture cap(kMaxCaptureWidth, x_.name());
    ASSERT_TRUE(cap.selectDisplay(1));
    RawFrame f;
    ASSERT_TRUE(next(cap, f));
    ASSERT_EQ(x_.run({"xrandr", "--delmonitor", "right"}), 0);
    ASSERT_EQ(x_.run({"xrandr", "--delmonitor", "left"}), 0);
    // The next look at the list notices; the capture reopens on what is left.
    ASSERT_EQ(cap.displays().size(), 1u);
    ASSERT_TRUE(next(cap, f));
    EXPECT_EQ(cap.currentDisplay(), 0u);
    EXPECT_EQ(f.width, kScreenWidth);
}

}  // namespace
}  // namespace ov
