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
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "input/input_event.hpp"
#include "input/key_codes.hpp"

namespace ov {
namespace {

// Every wire code with a key, with the keysym that a Linux host replayed for it when its keys
// went through Windows virtual keys first: wire code, keysym. Every other code has none.
const std::pair<uint16_t, uint32_t> kEarlierPath[] = {
    {0, 0x61},     {1, 0x73},     {2, 0x64},     {3, 0x66},     {4, 0x68},     {5, 0x67},
    {6, 0x7A},     {7, 0x78},     {8, 0x63},     {9, 0x76},     {11, 0x62},    {12, 0x71},
    {13, 0x77},    {14, 0x65},    {15, 0x72},    {16, 0x79},    {17, 0x74},    {18, 0x31},
    {19, 0x32},    {20, 0x33},    {21, 0x34},    {22, 0x36},    {23, 0x35},    {24, 0x3D},
    {25, 0x39},    {26, 0x37},    {27, 0x2D},    {28, 0x38},    {29, 0x30},    {30, 0x5D},
    {31, 0x6F},    {32, 0x75},    {33, 0x5B},    {34, 0x69},    {35, 0x70},    {36, 0xFF0D},
    {37, 0x6C},    {38, 0x6A},    {39, 0x27},    {40, 0x6B},    {41, 0x3B},    {42, 0x5C},
    {43, 0x2C},    {44, 0x2F},    {45, 0x6E},    {46, 0x6D},    {47, 0x2E},    {48, 0xFF09},
    {49, 0x20},    {50, 0x60},    {51, 0xFF08},  {53, 0xFF1B},  {54, 0xFFE4},  {55, 0xFFE3},
    {56, 0xFFE1},  {57, 0xFFE5},  {58, 0xFFE9},  {59, 0xFFE3},  {60, 0xFFE2},  {61, 0xFFEA},
    {62, 0xFFE4},  {65, 0xFFAE},  {67, 0xFFAA},  {69, 0xFFAB},  {71, 0xFF7F},  {75, 0xFFAF},
    {76, 0xFF0D},  {78, 0xFFAD},  {81, 0x3D},    {82, 0xFFB0},  {83, 0xFFB1},  {84, 0xFFB2},
    {85, 0xFFB3},  {86, 0xFFB4},  {87, 0xFFB5},  {88, 0xFFB6},  {89, 0xFFB7},  {91, 0xFFB8},
    {92, 0xFFB9},  {96, 0xFFC2},  {97, 0xFFC3},  {98, 0xFFC4},  {99, 0xFFC0},  {100, 0xFFC5},
    {101, 0xFFC6}, {103, 0xFFC8}, {105, 0xFFCA}, {107, 0xFFCB}, {109, 0xFFC7}, {111, 0xFFC9},
    {113, 0xFFCC}, {114, 0xFF63}, {115, 0xFF50}, {116, 0xFF55}, {117, 0xFFFF}, {118, 0xFFC1},
    {119, 0xFF57}, {120, 0xFFBF}, {121, 0xFF56}, {122, 0xFFBE}, {123, 0xFF51}, {124, 0xFF53},
    {125, 0xFF54}, {126, 0xFF52},
};

TEST(KeysymFromWireKey, ReplaysWhatTheHostReplayedThroughVirtualKeys) {
    std::map<uint16_t, uint32_t> expected(std::begin(kEarlierPath), std::end(kEarlierPath));
    ASSERT_EQ(expected.size(), std::size(kEarlierPath));
    for (uint32_t code = 0; code <= 0xFFFF; ++code) {
        const auto found = expected.find(static_cast<uint16_t>(code));
        EXPECT_EQ(keysymFromWireKey(static_cast<uint16_t>(code)),
                  found == expected.end() ? 0u : found->second)
            << "wire " << code;
    }
}

TEST(KeysymFromWireKey, EveryKeyAWindowsHostCanReplayHasAKeysym) {
    for (uint32_t code = 0; code <= 0xFFFF; ++code) {
        const bool windows = virtualKeyFromWireKey(static_cast<uint16_t>(code)).has_value();
        EXPECT_EQ(keysymFromWireKey(static_cast<uint16_t>(code)) != 0, windows) << "wire " << code;
    }
    EXPECT_EQ(keysymFromWireKey(12), uint32_t(XK_q));
    EXPECT_EQ(keysymFromWireKey(26), uint32_t(XK_7));
    EXPECT_EQ(keysymFromWireKey(92), uint32_t(XK_KP_9));
    EXPECT_EQ(keysymFromWireKey(111), uint32_t(XK_F12));
    EXPECT_EQ(keysymFromWireKey(kWireKeyRightCommand), uint32_t(XK_Control_R));
    EXPECT_EQ(keysymFromWireKey(39), uint32_t(XK_apostrophe));
    EXPECT_EQ(keysymFromWireKey(kWireKeyControl), uint32_t(XK_Control_L));  // never Super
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
        const auto e = next([](const XEvent& ev) { return ev.type == KeyPress; });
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
        const auto e = next([](const XEvent& ev) { return ev.type == ButtonPress; });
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
    const uint32_t q = output->keyFor(12).value();  // wire 12 is Q
    output->key(q, false);
    output->key(q, true);
    EXPECT_EQ(observer.nextPressedKeysym(), KeySym(XK_q));
    const uint32_t rightCtrl = output->keyFor(kWireKeyRightCommand).value();
    output->key(rightCtrl, false);
    output->key(rightCtrl, true);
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
