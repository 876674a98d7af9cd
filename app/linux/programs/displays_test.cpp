// orvane-host capturing an X screen split into two XRandR monitors (`xrandr --setmonitor`, on
// an Xvfb of the test's own) and orvane-view choosing among them: with --display N, and with
// Ctrl+Alt+Shift+Right/Left in its window. A switch changes the size and the content of the
// picture at the viewer.

#include <gtest/gtest.h>

#include <thread>

#include "app/linux/png_file.hpp"
#include "app/linux/process_test_support.hpp"
#include "tests/support/linux/private_x_server.hpp"

// After everything else: Xlib's macros (None, Bool) clash with C++ names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using programtest::Process;
using programtest::TempFolder;
using namespace std::chrono_literals;

constexpr const char* kPin = "640218";
// Left monitor 800 x 480, red; right monitor 480 x 360, white; the rest of the screen blue.
constexpr int kScreenWidth = 1280, kScreenHeight = 480;
// The tests wait for these texts in the viewer's output to learn that a switch has reached it. The
// sizes repeat the monitor geometry set up in SetUp, so the two must change together.
constexpr const char* kLeftPicture = "Picture: 800 \u00D7 480";
constexpr const char* kRightPicture = "Picture: 480 \u00D7 360";

// Lines of text that start with prefix.
size_t countLines(const std::string& text, const std::string& prefix) {
    size_t n = 0;
    for (const std::string& line : programtest::lines(text))
        n += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}

// Waits until count lines start with prefix, looking at the whole output so far. This tells a
// second printing of a line from the first, which a plain wait for the text may not. It ends early
// if the process does, so a crashed viewer does not cost the full kWait.
bool waitForCount(Process& p, const std::string& prefix, size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + programtest::kWait;
    while (std::chrono::steady_clock::now() < deadline && p.running()) {
        if (countLines(p.out(), prefix) >= count)
            return true;
        std::this_thread::sleep_for(20ms);
    }
    // One last look after the loop, so that a line written just before the deadline or the exit
    // still counts.
    return countLines(p.out(), prefix) >= count;
}

// The share of a picture's pixels near (r, g, b), after the codec.
double shareNear(const ov::Picture& p, int r, int g, int b) {
    size_t near = 0;
    // Widened before multiplying, so that the product is not computed in int.
    const size_t n = size_t(p.width) * size_t(p.height);
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* px = p.pixels.data() + i * 4;  // B, G, R, A
        // Each colour channel must be less than 40 away. For white, a codec result of 230 is 25
        // off and counts, while 215 is exactly 40 off and does not.
        near += std::abs(px[2] - r) < 40 && std::abs(px[1] - g) < 40 && std::abs(px[0] - b) < 40;
    }
    // A picture without pixels gives 0 instead of a division by zero.
    return n == 0 ? 0.0 : double(near) / double(n);
}

// Gives each test its own X screen with two monitors and a running host that captures it. Members
// are destroyed in reverse order, so the host goes first, while its screen and its folder still
// exist; keep host_ declared last.
class DisplaysTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!screen_.display())
            GTEST_SKIP() << "needs " << ovtest::kXvfbPath << " for the host's own screen";
        // The geometry reads width in pixels/mm x height in pixels/mm + x + y: the right monitor
        // is 480 pixels (120 mm) by 360 pixels (90 mm), starting at x = 800, where the left one
        // ends. The tests count on left being display 1 and right display 2, so the order matters
        // here.
        for (const auto& [name, geometry] :
             {std::pair{"left", "800/200x480/120+0+0"}, std::pair{"right", "480/120x360/90+800+0"}})
            ASSERT_EQ(screen_.run({"xrandr", "--setmonitor", name, geometry, "none"}), 0)
                << "xrandr --setmonitor " << name;
        paint();
        port_ = programtest::freePort(SOCK_DGRAM);
        host_ = std::make_unique<Process>(
            OV_HOST_PROGRAM,
            std::vector<std::string>{"--port", std::to_string(port_), "--pin", kPin, "--key",
                                     folder_.file("host.key"), "--no-control"},
            folder_.path(), "host",
            std::map<std::string, std::string>{{"DISPLAY", screen_.name()}, {"ORVANE_SERVER", ""}});
        // A fatal failure in SetUp keeps the test body from running, so the tests may use host_
        // without checking it.
        ASSERT_TRUE(host_->waitForLine("Host ID ")) << host_->output();
    }

    // Each entry is a colour, then x, y, width and height, matching the monitors. The right one
    // ends at row 360 of 480, so the strip below it keeps the background and shows up only in the
    // whole screen.
    void paint() { screen_.paint({{0xFF0000, 0, 0, 800, 480}, {0xFFFFFF, 800, 0, 480, 360}}); }

    std::string target() const { return "127.0.0.1:" + std::to_string(port_); }

    // Starts a viewer on the fixture's host. The target and the PIN go in front of the test's own
    // arguments, and the caller decides through DISPLAY whether and where a window can open.
    std::unique_ptr<Process> view(std::vector<std::string> args,
                                  std::map<std::string, std::string> environment) {
        args.insert(args.begin(), {target(), "--pin", kPin});
        // emplace leaves a value alone that the caller has already set, so a test can override
        // these defaults.
        environment.emplace("ORVANE_SERVER", "");
        // SDL's X11, D-Bus and GL modules keep allocations to the process's end.
        environment.emplace("LSAN_OPTIONS", "detect_leaks=0");
        return std::make_unique<Process>(OV_VIEW_PROGRAM, args, folder_.path(), "view",
                                         environment);
    }

    TempFolder folder_;
    ovtest::PrivateXServer screen_{std::to_string(kScreenWidth) + "x" +
                                   std::to_string(kScreenHeight) + "x24"};
    uint16_t port_ = 0;
    std::unique_ptr<Process> host_;
};

TEST_F(DisplaysTest, ViewerAskingForTheSecondDisplayGetsItsSizeAndPicture) {
    const std::string snapshot = folder_.file("right.png");
    auto viewer = view({"--headless", "--display", "2", "--seconds", "60", "--snapshot", snapshot},
                       {{"DISPLAY", ""}});
    // The host starts on its first display, then takes the viewer's choice.
    ASSERT_TRUE(viewer->waitForLine("The host has 3 displays, showing Display 1: left (800 "))
        << viewer->output();
    // The new size in the viewer's output proves that pictures of the second display arrive, not
    // just that the choice was sent.
    ASSERT_TRUE(viewer->waitForLine(kRightPicture)) << viewer->output() << host_->output();
    EXPECT_NE(host_->err().find("display 2 of 3 displays chosen: right 480x360"), std::string::npos)
        << host_->output();
    std::this_thread::sleep_for(500ms);  // a few more pictures of the same display
    // The 60 seconds are only an upper limit. The snapshot is read after the viewer has exited,
    // when nothing writes to it any more.
    viewer->signal(SIGINT);
    ASSERT_TRUE(viewer->waitExit());
    ASSERT_EQ(viewer->exitCode(), 0) << viewer->output();
    const ov::Picture picture = readPng(snapshot);
    ASSERT_EQ(picture.width, 480);
    ASSERT_EQ(picture.height, 360);
    // Red pixels of the left monitor would not count, as their green and blue are about 255 away
    // from white. The missing tenth leaves room for codec errors.
    EXPECT_GT(shareNear(picture, 255, 255, 255), 0.9) << "the right monitor is white";
}

TEST_F(DisplaysTest, DisplayThatIsNotOfferedLeavesTheFirstOne) {
    auto viewer = view({"--headless", "--display", "9", "--seconds", "60"}, {{"DISPLAY", ""}});
    ASSERT_TRUE(viewer->waitForLine(kLeftPicture)) << viewer->output();
    EXPECT_TRUE(
        viewer->waitForLine("The host has 3 displays, showing Display 1: left (800 \u00D7 "
                            "480). Display 9 was asked for: not offered."))
        << viewer->output();
    viewer->signal(SIGINT);
    ASSERT_TRUE(viewer->waitExit());
    EXPECT_EQ(viewer->exitCode(), 0) << viewer->output();
    // The host logs "displays chosen:" when it takes a viewer's choice, as the test above checks.
    // Here the request must leave no such line.
    EXPECT_EQ(host_->err().find(" chosen"), std::string::npos) << host_->output();
}

// Two X servers are at work: the fixture's, which the host captures, and a second one that holds
// the viewer's window and receives the keys.
TEST_F(DisplaysTest, KeysInTheViewerWindowStepThroughTheDisplays) {
    ovtest::PrivateXServer viewerScreen("1600x900x24");
    ASSERT_NE(viewerScreen.display(), nullptr) << "could not start the viewer's Xvfb";
    auto viewer = view({"--seconds", "120"}, {{"DISPLAY", viewerScreen.name()}});
    ASSERT_TRUE(viewer->waitForLine(kLeftPicture)) << viewer->output();

    Display* d = viewerScreen.display();
    Window window = 0;
    // The window appears some time after the process starts, so look up to 200 times with 50 ms
    // between, about 10 seconds.
    for (int i = 0; i < 200 && window == 0; ++i) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        // Only direct children of the root are searched. That is enough because this test starts
        // no window manager that could put the window inside a frame of its own.
        if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) {
            for (unsigned k = 0; k < count && window == 0; ++k) {
                char* name = nullptr;
                if (XFetchName(d, children[k], &name) && name) {
                    if (std::string(name).rfind("Orvane Remote", 0) == 0)
                        window = children[k];
                    // Xlib allocates both the name and the list of children for the caller, who
                    // must release them with XFree.
                    XFree(name);
                }
            }
            if (children)
                XFree(children);
        }
        if (window == 0)
            std::this_thread::sleep_for(50ms);
    }
    ASSERT_NE(window, Window(0)) << "no viewer window on " << viewerScreen.name();
    // With no window manager to hand out the focus, the test sets it itself; XTest key events go
    // to whichever window has it.
    XSetInputFocus(d, window, RevertToParent, CurrentTime);
    // Presses the modifiers before the arrow and releases them after it, so that the viewer sees
    // the arrow go down while all three are held.
    const auto chord = [&](KeySym arrow) {
        const KeySym held[] = {XK_Control_L, XK_Alt_L, XK_Shift_L};
        for (KeySym k : held)
            XTestFakeKeyEvent(d, XKeysymToKeycode(d, k), True, CurrentTime);
        XTestFakeKeyEvent(d, XKeysymToKeycode(d, arrow), True, CurrentTime);
        XTestFakeKeyEvent(d, XKeysymToKeycode(d, arrow), False, CurrentTime);
        for (KeySym k : held)
            XTestFakeKeyEvent(d, XKeysymToKeycode(d, k), False, CurrentTime);
        // Xlib buffers requests, and no later call on this connection waits for a reply, so
        // without the flush the keys could stay in the client.
        XFlush(d);
    };
    chord(XK_Right);
    ASSERT_TRUE(viewer->waitForLine(kRightPicture)) << viewer->output() << host_->output();
    chord(XK_Left);
    // The left monitor's size was already printed at the start, so only a second such line proves
    // the switch back.
    ASSERT_TRUE(waitForCount(*viewer, kLeftPicture, 2)) << viewer->output() << host_->output();
    // Left from the first display wraps to the last: the whole screen.
    chord(XK_Left);
    ASSERT_TRUE(viewer->waitForLine("Picture: 1280 \u00D7 480")) << viewer->output();
    viewer->signal(SIGINT);
    ASSERT_TRUE(viewer->waitExit());
    EXPECT_EQ(viewer->exitCode(), 0) << viewer->output();
}

}  // namespace
