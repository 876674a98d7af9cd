#include "media/linux/x11_capture.hpp"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <functional>

namespace ov {
namespace {

// Colours drawn into a window of our own, each expected as (Y, U, V).
struct Colour {
    unsigned long pixel;  // 24-bit TrueColor 0xRRGGBB
    uint8_t y, u, v;
};
constexpr Colour kRed = {0xFF0000, 63, 102, 240};
constexpr Colour kWhite = {0xFFFFFF, 235, 127, 128};
constexpr Colour kBlack = {0x000000, 16, 128, 128};

// Each test draws into a window of its own: left half red, right half white, a black band at
// the bottom. CTest runs the tests in parallel, so each has its own place on the screen.
constexpr int kTop = 96;
constexpr int kSlotWidth = 320;
constexpr int kWidth = 256, kHeight = 128;
constexpr int kBand = 32;

class X11CaptureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* name = std::getenv("DISPLAY");
        if (!name || !*name)
            GTEST_SKIP() << "no X display: DISPLAY is not set (scripts/test starts Xvfb)";
        display_ = XOpenDisplay(nullptr);
        ASSERT_NE(display_, nullptr) << "DISPLAY=" << name << " cannot be opened";
        screenWidth_ = DisplayWidth(display_, DefaultScreen(display_));
        screenHeight_ = DisplayHeight(display_, DefaultScreen(display_));
    }

    // Shows this test's window in slot (0, 1, ...) and draws the picture into it.
    void showWindow(int slot) {
        left_ = 64 + slot * kSlotWidth;
        const Window root = DefaultRootWindow(display_);
        XSetWindowAttributes a{};
        a.override_redirect = True;  // placed exactly where asked, window manager or not
        a.background_pixel = 0;
        window_ = XCreateWindow(display_, root, left_, kTop, kWidth, kHeight, 0, CopyFromParent,
                                InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
        XSelectInput(display_, window_, ExposureMask);
        XMapRaised(display_, window_);
        XEvent e;
        do {
            XNextEvent(display_, &e);
        } while (e.type != Expose);
        gc_ = XCreateGC(display_, window_, 0, nullptr);
        draw(kRed, kWhite);
    }

    void TearDown() override {
        if (!display_)
            return;
        if (gc_)
            XFreeGC(display_, gc_);
        if (window_)
            XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }

    void fill(unsigned long pixel, int x, int y, int w, int h) {
        XSetForeground(display_, gc_, pixel);
        XFillRectangle(display_, window_, gc_, x, y, unsigned(w), unsigned(h));
    }

    void draw(const Colour& left, const Colour& right) {
        fill(left.pixel, 0, 0, kWidth / 2, kHeight - kBand);
        fill(right.pixel, kWidth / 2, 0, kWidth / 2, kHeight - kBand);
        fill(kBlack.pixel, 0, kHeight - kBand, kWidth, kBand);
        XSync(display_, False);
    }

    void warpPointer(int x, int y) {
        XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, x, y);
        XSync(display_, False);
    }

    // Checks the colour of the 2 x 2 block at frame pixel (x, y), both even, unless the arrow
    // was drawn over it (other tests may move the pointer at any time).
    static void expectBlock(const X11Capture& cap, const RawFrame& f, int x, int y, const Colour& c,
                            const char* what) {
        if (auto p = cap.lastPointer();
            p && x + 1 >= p->x && x < p->x + 10 && y + 1 >= p->y && y < p->y + 17)
            return;
        for (int dy = 0; dy < 2; ++dy)
            for (int dx = 0; dx < 2; ++dx)
                EXPECT_EQ(f.luma()[size_t(y + dy) * f.width + x + dx], c.y) << what;
        const uint8_t* uv = f.chroma() + size_t(y / 2) * f.width + x;
        EXPECT_EQ(uv[0], c.u) << what;
        EXPECT_EQ(uv[1], c.v) << what;
    }

    // Acquires until pred holds for the result (a few tries: the pointer is shared).
    static bool acquireUntil(X11Capture& cap, RawFrame& f, const std::function<bool(bool)>& pred) {
        for (int i = 0; i < 20; ++i) {
            if (pred(cap.acquire(kAcquireTimeoutMs, f)))
                return true;
        }
        return false;
    }

    Display* display_ = nullptr;
    Window window_ = 0;
    GC gc_ = nullptr;
    int screenWidth_ = 0;
    int screenHeight_ = 0;
    int left_ = 0;  // of the window on the screen
};

TEST_F(X11CaptureTest, CapturesTheDrawnPictureUnscaled) {
    showWindow(0);
    warpPointer(screenWidth_ - 300, screenHeight_ - 300);
    X11Capture cap(screenWidth_);
    EXPECT_TRUE(cap.sharedMemory());
    ASSERT_EQ(cap.width(), screenWidth_ & ~1);
    ASSERT_EQ(cap.height(), screenHeight_ & ~1);
    RawFrame f;
    ASSERT_TRUE(cap.acquire(kAcquireTimeoutMs, f));  // the first read always fills
    ASSERT_EQ(f.width, cap.width());
    ASSERT_EQ(f.data.size(), RawFrame::byteSize(f.width, f.height));
    expectBlock(cap, f, left_ + 10, kTop + 10, kRed, "red");
    expectBlock(cap, f, left_ + kWidth / 2 - 2, kTop + 40, kRed, "red edge");
    expectBlock(cap, f, left_ + kWidth / 2, kTop + 40, kWhite, "white edge");
    expectBlock(cap, f, left_ + kWidth - 2, kTop, kWhite, "white corner");
    expectBlock(cap, f, left_ + 100, kTop + kHeight - 2, kBlack, "black band");
}

TEST_F(X11CaptureTest, ScaledToTheMaximumWidth) {
    showWindow(1);
    X11Capture cap(screenWidth_ / 2);
    ASSERT_EQ(cap.width(), (screenWidth_ / 2) & ~1);
    RawFrame f;
    ASSERT_TRUE(cap.acquire(kAcquireTimeoutMs, f));
    // Output pixel x shows source column 2 x: the window halves land at half the offsets.
    expectBlock(cap, f, (left_ + 20) / 2 & ~1, (kTop + 20) / 2 & ~1, kRed, "red");
    expectBlock(cap, f, (left_ + kWidth - 20) / 2 & ~1, (kTop + 20) / 2 & ~1, kWhite, "white");
}

TEST_F(X11CaptureTest, OnlyChangesFillTheFrame) {
    showWindow(2);
    X11Capture cap(screenWidth_);
    RawFrame f;
    ASSERT_TRUE(cap.acquire(kAcquireTimeoutMs, f));
    // Nothing drawn: the image is unchanged (unless someone moves the pointer meanwhile).
    EXPECT_TRUE(acquireUntil(cap, f, [](bool got) { return !got; }));
    draw(kWhite, kRed);
    ASSERT_TRUE(acquireUntil(cap, f, [](bool got) { return got; }));
    expectBlock(cap, f, left_ + 10, kTop + 10, kWhite, "now white");
    expectBlock(cap, f, left_ + kWidth - 12, kTop + 10, kRed, "now red");
}

TEST_F(X11CaptureTest, PointerArrowDrawnWherePointerIs) {
    showWindow(3);
    X11Capture cap(screenWidth_);
    RawFrame f;
    const int px = left_ + 40, py = kTop + 20;  // over the red half
    bool placed = false;
    for (int i = 0; i < 5 && !placed; ++i) {
        warpPointer(px, py);
        cap.acquire(kAcquireTimeoutMs, f);
        placed = cap.lastPointer() == PointerPosition{px, py};
    }
    ASSERT_TRUE(placed) << "pointer kept moving away";
    EXPECT_EQ(f.luma()[size_t(py) * f.width + px], 16);           // tip "X"
    EXPECT_EQ(f.luma()[size_t(py + 2) * f.width + px + 1], 235);  // row 3 "X.X"
    EXPECT_EQ(f.luma()[size_t(py + 12) * f.width + px + 3], 63);  // row 13 "X.X X..X": a gap
    // Moving only the pointer is a change too.
    warpPointer(px + 50, py);
    EXPECT_TRUE(acquireUntil(cap, f, [](bool got) { return got; }));
}

}  // namespace
}  // namespace ov
