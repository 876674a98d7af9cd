#include "input/linux/xtest_output.hpp"

// GoogleTest before the X headers, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "input/input_event.hpp"
#include "input/key_codes.hpp"
#include "input/virtual_keys.hpp"

namespace ov {
namespace {

TEST(KeysymFromVirtualKey, EveryKeyAWindowsHostCanReplayHasAKeysym) {
    for (uint32_t code = 0; code <= 0xFFFF; ++code) {
        if (const auto key = virtualKeyFromWireKey(static_cast<uint16_t>(code))) {
            EXPECT_NE(keysymFromVirtualKey(*key), 0u) << "wire " << code;
        }
    }
    EXPECT_EQ(keysymFromVirtualKey('Q'), uint32_t(XK_q));
    EXPECT_EQ(keysymFromVirtualKey('7'), uint32_t(XK_7));
    EXPECT_EQ(keysymFromVirtualKey(vk::Numpad0 + 9), uint32_t(XK_KP_9));
    EXPECT_EQ(keysymFromVirtualKey(vk::F1 + 11), uint32_t(XK_F12));
    EXPECT_EQ(keysymFromVirtualKey(vk::RControl), uint32_t(XK_Control_R));
    EXPECT_EQ(keysymFromVirtualKey(vk::Oem7), uint32_t(XK_apostrophe));
    EXPECT_EQ(keysymFromVirtualKey(0x5D), 0u);  // VK_APPS is never replayed
}

TEST(KeysymFromCodePoint, LatinOneIsItselfTheRestIsInTheUnicodeRange) {
    EXPECT_EQ(keysymFromCodePoint(U'a'), uint32_t(XK_a));
    EXPECT_EQ(keysymFromCodePoint(U' '), uint32_t(XK_space));
    EXPECT_EQ(keysymFromCodePoint(U'\u00E9'), uint32_t(XK_eacute));
    EXPECT_EQ(keysymFromCodePoint(U'\n'), uint32_t(XK_Return));
    EXPECT_EQ(keysymFromCodePoint(U'\t'), uint32_t(XK_Tab));
    EXPECT_EQ(keysymFromCodePoint(U'\u20AC'), 0x010020ACu);
    EXPECT_EQ(keysymFromCodePoint(U'\U0001F600'), 0x0101F600u);
    for (char32_t none : {U'\0', U'\x1B', U'\x7F', U'\x9F', char32_t(0xD800), char32_t(0x110000)}) {
        EXPECT_EQ(keysymFromCodePoint(none), 0u) << uint32_t(none);
    }
}

// An X server of the test's own, so injected input neither disturbs nor is disturbed by other
// tests (or a developer's desktop) on $DISPLAY. Xvfb picks a free display number itself.
class PrivateXServer {
  public:
    PrivateXServer() {
        int ready[2];
        if (pipe(ready) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            const int quiet = open("/dev/null", O_RDWR);
            dup2(quiet, STDOUT_FILENO);
            dup2(quiet, STDERR_FILENO);
            dup2(ready[1], kReadyFd);
            execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten",
                   "tcp", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(ready[1]);
        if (pid_ > 0) {
            name_ = readDisplayNumber(ready[0]);
        }
        close(ready[0]);
    }
    ~PrivateXServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

    // ":n" once the server accepts connections; empty when it could not be started.
    const std::string& name() const { return name_; }

  private:
    static constexpr int kReadyFd = 3;

    static std::string readDisplayNumber(int fd) {
        std::string number;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) {
                continue;
            }
            char c = 0;
            if (read(fd, &c, 1) != 1) {
                return {};  // the server ended before it was ready
            }
            if (c == '\n') {
                return number.empty() ? std::string() : ":" + number;
            }
            number += c;
        }
        return {};
    }

    pid_t pid_ = -1;
    std::string name_;
};

// A small X client with one focused window that records what it receives.
class Observer {
  public:
    explicit Observer(const char* displayName) : display_(XOpenDisplay(displayName)) {
        if (!display_) {
            return;
        }
        const int screen = DefaultScreen(display_);
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;  // placed where asked even under a window manager
        attributes.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask |
                                ButtonReleaseMask | StructureNotifyMask;
        window_ = XCreateWindow(display_, RootWindow(display_, screen), kLeft, kTop, kSize, kSize,
                                0, CopyFromParent, InputOutput, CopyFromParent,
                                CWOverrideRedirect | CWEventMask, &attributes);
        XMapRaised(display_, window_);
        mapped_ = next([](const XEvent& e) { return e.type == MapNotify; }).has_value();
        // Load the keymap now, as any client that has handled a key already has: Xlib can miss a
        // keymap change that arrives while it is still loading the keymap.
        XkbKeycodeToKeysym(display_, kAnyKeycode, 0, 0);
        XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
        XSync(display_, False);
    }
    ~Observer() {
        if (display_) {
            XDestroyWindow(display_, window_);
            XCloseDisplay(display_);
        }
    }

    bool ready() const { return display_ && mapped_; }
    Display* display() const { return display_; }

    // The next event that matches, within a generous time; keymap changes are applied on the
    // way, as every X client does.
    std::optional<XEvent> next(const std::function<bool(const XEvent&)>& match) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            while (XPending(display_)) {
                XEvent e;
                XNextEvent(display_, &e);
                if (e.type == MappingNotify) {
                    XRefreshKeyboardMapping(&e.xmapping);
                }
                if (match(e)) {
                    return e;
                }
            }
            pollfd fd{ConnectionNumber(display_), POLLIN, 0};
            poll(&fd, 1, 50);
        }
        return std::nullopt;
    }

    // The keysym of the next key press (NoSymbol when none arrives).
    KeySym nextPressedKeysym() {
        const auto e = next([](const XEvent& e) { return e.type == KeyPress; });
        if (!e) {
            return NoSymbol;
        }
        XKeyEvent key = e->xkey;
        KeySym keysym = NoSymbol;
        char text[16];
        XLookupString(&key, text, sizeof text, &keysym, nullptr);
        return keysym;
    }

    // The button of the next press (0 when none arrives).
    unsigned nextPressedButton() {
        const auto e = next([](const XEvent& e) { return e.type == ButtonPress; });
        return e ? e->xbutton.button : 0;
    }

    void discardPending() {
        XSync(display_, False);
        while (XPending(display_)) {
            XEvent e;
            XNextEvent(display_, &e);
            if (e.type == MappingNotify) {
                XRefreshKeyboardMapping(&e.xmapping);
            }
        }
    }

    std::pair<int, int> pointer() {
        Window root, child;
        int rootX = -1, rootY = -1, x, y;
        unsigned mask;
        XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rootX, &rootY, &x, &y,
                      &mask);
        return {rootX, rootY};
    }

    // Keycodes that the server's keymap maps to keysym.
    int keycodesFor(KeySym keysym) {
        int first = 0, last = 0, perCode = 0;
        XDisplayKeycodes(display_, &first, &last);
        KeySym* map =
            XGetKeyboardMapping(display_, static_cast<KeyCode>(first), last - first + 1, &perCode);
        int found = 0;
        for (int i = 0; i < (last - first + 1) * perCode; ++i) {
            found += map[i] == keysym;
        }
        XFree(map);
        return found;
    }

    static constexpr int kLeft = 40, kTop = 30, kSize = 300;
    static constexpr KeyCode kAnyKeycode = 8;  // the lowest keycode X allows

  private:
    Display* display_;
    Window window_ = 0;
    bool mapped_ = false;
};

// Absolute units that land on pixel p of a screen of size pixels.
int32_t unitsFor(int p, int size) {
    return static_cast<int32_t>(std::lround(double(p) * kAbsoluteMax / (size - 1)));
}

// One scenario on one private server: the pointer and the focus are the test's alone.
TEST(XTestOutput, DrivesAnXClient) {
    if (!std::getenv("DISPLAY")) {
        GTEST_SKIP() << "DISPLAY is not set: no X server here to test against";
    }
    PrivateXServer server;
    if (server.name().empty()) {
        GTEST_SKIP() << "cannot start a private Xvfb (input is never injected into $DISPLAY)";
    }
    Observer observer(server.name().c_str());
    ASSERT_TRUE(observer.ready()) << "cannot open a window on " << server.name();
    Display* d = observer.display();
    const int width = DisplayWidth(d, DefaultScreen(d));
    const int height = DisplayHeight(d, DefaultScreen(d));
    auto output = std::make_unique<XTestOutput>(server.name().c_str());

    // Absolute moves span the screen, first pixel to last.
    const std::pair<float, float> fractions[] = {{0.0f, 0.0f}, {1.0f, 1.0f}, {0.25f, 0.75f}};
    for (const auto& [fx, fy] : fractions) {
        const auto ax = static_cast<int32_t>(std::lroundf(fx * kAbsoluteMax));
        const auto ay = static_cast<int32_t>(std::lroundf(fy * kAbsoluteMax));
        output->mouseMoveAbsolute(ax, ay);
        const auto [x, y] = observer.pointer();
        EXPECT_LE(std::abs(x - double(ax) * (width - 1) / kAbsoluteMax), 1.0) << fx;
        EXPECT_LE(std::abs(y - double(ay) * (height - 1) / kAbsoluteMax), 1.0) << fy;
    }

    // Into the window: buttons and wheel notches reach it.
    const int px = Observer::kLeft + 100, py = Observer::kTop + 100;
    output->mouseMoveAbsolute(unitsFor(px, width), unitsFor(py, height));
    EXPECT_EQ(observer.pointer(), std::make_pair(px, py));
    observer.discardPending();
    output->mouseButton(kButtonLeft, true);
    output->mouseButton(kButtonLeft, false);
    EXPECT_EQ(observer.nextPressedButton(), 1u);
    output->mouseButton(kButtonRight, true);
    output->mouseButton(kButtonRight, false);
    EXPECT_EQ(observer.nextPressedButton(), 3u);
    output->mouseWheel(kWheelDelta, false);
    EXPECT_EQ(observer.nextPressedButton(), 4u);
    output->mouseWheel(60, false);  // half a notch waits for the other half
    output->mouseWheel(-2 * kWheelDelta + 60, false);
    EXPECT_EQ(observer.nextPressedButton(), 5u);
    output->mouseWheel(kWheelDelta, true);
    EXPECT_EQ(observer.nextPressedButton(), 7u);
    output->mouseWheel(-kWheelDelta, true);
    EXPECT_EQ(observer.nextPressedButton(), 6u);
    observer.discardPending();

    // Keys by their keysyms.
    output->key('Q', false, false);
    output->key('Q', false, true);
    EXPECT_EQ(observer.nextPressedKeysym(), KeySym(XK_q));
    output->key(vk::RControl, true, false);
    output->key(vk::RControl, true, true);
    EXPECT_EQ(observer.nextPressedKeysym(), KeySym(XK_Control_R));

    // Text: plain keys where the keymap has them, borrowed keycodes for the rest.
    output->unicodeText(u"a\u00E9\u20AC");
    EXPECT_EQ(observer.nextPressedKeysym(), KeySym(XK_a));
    EXPECT_EQ(observer.nextPressedKeysym(), KeySym(XK_eacute));
    EXPECT_EQ(observer.nextPressedKeysym(), KeySym(0x010020AC));
    EXPECT_GT(observer.keycodesFor(0x010020AC), 0);  // a borrowed keycode

    // Closing the output gives the borrowed keycodes back.
    output.reset();
    EXPECT_EQ(observer.keycodesFor(0x010020AC), 0);
}

}  // namespace
}  // namespace ov
