// orvane-host capturing an X display and orvane-view in its SDL window on a second display: a
// key pressed in the viewer's window reaches an X client on the host's display. Two displays,
// because on one the injected key would land in the viewer again.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app/linux/process_test_support.hpp"
#include "app/linux/programs/x_window_search.hpp"

// After everything else: Xlib's macros (None, Bool) clash with C++ names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using programtest::findWindow;
using programtest::Process;
using programtest::TempFolder;
using namespace std::chrono_literals;

constexpr const char* kPin = "502113";
constexpr const char* kXvfb = "/usr/bin/Xvfb";

// A window on an X display that holds the keyboard focus and writes down the keys pressed.
class KeyWitness {
  public:
    explicit KeyWitness(Display* display) : display_(display) {
        const int screen = DefaultScreen(display_);
        window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, 200, 100, 0,
                                      BlackPixel(display_, screen), WhitePixel(display_, screen));
        XSelectInput(display_, window_, KeyPressMask | StructureNotifyMask);
        XMapWindow(display_, window_);
        for (XEvent e;;) {
            XNextEvent(display_, &e);
            if (e.type == MapNotify)
                break;
        }
        XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
        XSync(display_, False);
    }
    ~KeyWitness() { XDestroyWindow(display_, window_); }

    // Whether a press of keysym arrived within the limit.
    bool waitForPress(KeySym wanted, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            while (XPending(display_) > 0) {
                XEvent e;
                XNextEvent(display_, &e);
                if (e.type == KeyPress && XLookupKeysym(&e.xkey, 0) == wanted)
                    return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

  private:
    Display* display_;
    Window window_;
};

// A private Xvfb on the first free display number from 150.
class PrivateDisplay {
  public:
    explicit PrivateDisplay(const std::filesystem::path& folder) {
        for (int n = 150; n < 200 && !process_; ++n) {
            const std::string number = std::to_string(n);
            if (std::filesystem::exists(std::string("/tmp/.X").append(number).append("-lock")))
                continue;
            name_ = std::string(":").append(number);
            process_ = std::make_unique<Process>(
                kXvfb,
                std::vector<std::string>{name_, "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
                folder, "xvfb");
            const std::string socket = std::string("/tmp/.X11-unix/X").append(number);
            for (int i = 0; i < 100 && !std::filesystem::exists(socket); ++i)
                std::this_thread::sleep_for(50ms);
            if (!process_->running())
                process_.reset();
        }
        for (int i = 0; i < 100 && process_ && display_ == nullptr; ++i) {
            display_ = XOpenDisplay(name_.c_str());
            if (display_ == nullptr)
                std::this_thread::sleep_for(50ms);
        }
    }
    ~PrivateDisplay() {
        if (display_ != nullptr)
            XCloseDisplay(display_);
    }
    Display* display() const { return display_; }
    const std::string& name() const { return name_; }

  private:
    std::string name_;
    std::unique_ptr<Process> process_;
    Display* display_ = nullptr;
};

TEST(XInput, KeyPressedInTheViewerReachesAnXClientOnTheHostsDisplay) {
    const char* hostDisplayName = std::getenv("DISPLAY");
    if (hostDisplayName == nullptr || *hostDisplayName == '\0')
        GTEST_SKIP() << "needs an X display: DISPLAY is unset (scripts/test starts Xvfb)";
    if (!std::filesystem::exists(kXvfb))
        GTEST_SKIP() << "needs " << kXvfb << " for the viewer's own display";
    Display* hostDisplay = XOpenDisplay(hostDisplayName);
    if (hostDisplay == nullptr)
        GTEST_SKIP() << "cannot open the X display " << hostDisplayName;

    TempFolder folder;
    {
        PrivateDisplay viewerDisplay(folder.path());
        ASSERT_NE(viewerDisplay.display(), nullptr) << "could not start a private Xvfb";
        KeyWitness witness(hostDisplay);

        const uint16_t port = programtest::freePort(SOCK_DGRAM);
        Process host(
            OV_HOST_PROGRAM,
            {"--port", std::to_string(port), "--pin", kPin, "--key", folder.file("host.key")},
            folder.path(), "host", {{"ORVANE_SERVER", ""}});
        ASSERT_TRUE(host.waitForLine("Offline: LAN only")) << host.output();
        Process viewer(OV_VIEW_PROGRAM,
                       {"127.0.0.1:" + std::to_string(port), "--pin", kPin, "--seconds", "120"},
                       folder.path(), "view",
                       // In a sanitized build: SDL's X11, D-Bus and GL modules keep
                       // allocations to the process's end, which LeakSanitizer would report.
                       {{"DISPLAY", viewerDisplay.name()},
                        {"ORVANE_SERVER", ""},
                        {"LSAN_OPTIONS", "detect_leaks=0"}});
        ASSERT_TRUE(viewer.waitForLine("Connected (")) << viewer.output();
        ASSERT_TRUE(viewer.waitForLine(" ")) << viewer.output();  // a statistics line

        Display* d = viewerDisplay.display();
        Window window = 0;
        for (int i = 0; i < 200 && window == 0; ++i) {
            window = findWindow(d, "Orvane Remote \u2014 ");
            if (window == 0)
                std::this_thread::sleep_for(50ms);
        }
        ASSERT_NE(window, Window(0)) << "no viewer window on " << viewerDisplay.name();
        // As a user's click would: the viewer's window takes the keyboard.
        XSetInputFocus(d, window, RevertToParent, CurrentTime);
        const KeyCode a = XKeysymToKeycode(d, XK_a);
        bool arrived = false;
        for (int attempt = 0; attempt < 10 && !arrived; ++attempt) {
            XTestFakeKeyEvent(d, a, True, CurrentTime);
            XTestFakeKeyEvent(d, a, False, CurrentTime);
            XFlush(d);
            arrived = witness.waitForPress(XK_a, 3s);
        }
        EXPECT_TRUE(arrived) << viewer.output() << host.output();

        viewer.signal(SIGINT);
        ASSERT_TRUE(viewer.waitExit());
        EXPECT_EQ(viewer.exitCode(), 0) << viewer.output();
        EXPECT_NE(viewer.out().find("end-to-end  avg"), std::string::npos) << viewer.output();
        EXPECT_NE(host.out().find("Being controlled (direct 127.0.0.1:"), std::string::npos)
            << host.output();
    }
    XCloseDisplay(hostDisplay);
}

}  // namespace
