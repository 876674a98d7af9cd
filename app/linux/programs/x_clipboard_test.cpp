// orvane-host on one private X display and orvane-view in its SDL window on another (on one
// display they would share one clipboard): text copied on either display reaches the other,
// and what the rules refuse is said in the logs.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "app/linux/process_test_support.hpp"
#include "app/linux/programs/x_window_search.hpp"
#include "tests/support/linux/private_x_server.hpp"
#include "tests/support/linux/xclip_client.hpp"

// After everything else: Xlib's macros (None, Bool) clash with C++ names.
#include <X11/Xlib.h>

namespace {

using programtest::findWindow;
using programtest::Process;
using programtest::TempFolder;
using namespace std::chrono_literals;

constexpr const char* kPin = "618243";
constexpr auto kCrossing = 30s;  // generous: a loaded machine, two X servers, a session

// As a user's click would: the viewer's window takes the keyboard (and so is the active one).
bool focusViewer(const std::string& displayName) {
    Display* d = XOpenDisplay(displayName.c_str());
    if (d == nullptr)
        return false;
    Window window = 0;
    for (int i = 0; i < 400 && window == 0; ++i) {
        window = findWindow(d, "Orvane Remote \u2014 ");
        if (window == 0)
            std::this_thread::sleep_for(50ms);
    }
    if (window != 0) {
        XSetInputFocus(d, window, RevertToParent, CurrentTime);
        XSync(d, False);
    }
    XCloseDisplay(d);
    return window != 0;
}

// A host on one display and a viewer in its window on another, connected.
class ClipboardSession {
  public:
    ClipboardSession(const std::vector<std::string>& hostFlags,
                     const std::vector<std::string>& viewFlags)
        : port_(programtest::freePort(SOCK_DGRAM)) {
        std::vector<std::string> hostArgs{"--port", std::to_string(port_),   "--pin", kPin,
                                          "--key",  folder_.file("host.key")};
        hostArgs.insert(hostArgs.end(), hostFlags.begin(), hostFlags.end());
        host_ =
            std::make_unique<Process>(OV_HOST_PROGRAM, hostArgs, folder_.path(), "host",
                                      std::map<std::string, std::string>{
                                          {"DISPLAY", hostDisplay_.name()}, {"ORVANE_SERVER", ""}});
        std::vector<std::string> viewArgs{"127.0.0.1:" + std::to_string(port_), "--pin", kPin,
                                          "--seconds", "120"};
        viewArgs.insert(viewArgs.end(), viewFlags.begin(), viewFlags.end());
        if (!host_->waitForLine("Offline: LAN only"))
            return;
        // In a sanitized build: SDL's X11, D-Bus and GL modules keep allocations to the
        // process's end, which LeakSanitizer would report.
        viewer_ = std::make_unique<Process>(
            OV_VIEW_PROGRAM, viewArgs, folder_.path(), "view",
            std::map<std::string, std::string>{{"DISPLAY", viewerDisplay_.name()},
                                               {"ORVANE_SERVER", ""},
                                               {"LSAN_OPTIONS", "detect_leaks=0"}});
        connected_ =
            viewer_->waitForLine("Connected (").has_value() &&
            // The host shares once it has admitted the viewer, a moment after the viewer hears so.
            host_->waitForLine("Being controlled (").has_value() &&
            focusViewer(viewerDisplay_.name());
    }

    bool connected() const { return connected_; }
    Process& host() { return *host_; }
    Process& viewer() { return *viewer_; }
    ov::XclipClient& onHost() { return hostClip_; }
    ov::XclipClient& onViewer() { return viewerClip_; }
    std::string output() const {
        return "--- host" + host_->output() + (viewer_ ? "--- view" + viewer_->output() : "");
    }

    // Ends the viewer as its user would; its exit code.
    int stopViewer() {
        viewer_->signal(SIGINT);
        return viewer_->waitExit() ? viewer_->exitCode() : -1;
    }

    // Waits for a line in a process's standard error (the host's debug lines) or output.
    static bool waitForText(Process& process, const std::string& part,
                            std::chrono::milliseconds limit = kCrossing) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if ((process.out() + process.err()).find(part) != std::string::npos)
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

  private:
    TempFolder folder_;
    ovtest::PrivateXServer hostDisplay_{"1280x800x24"};
    ovtest::PrivateXServer viewerDisplay_{"1280x800x24"};
    uint16_t port_;
    ov::XclipClient hostClip_{hostDisplay_.name()};
    ov::XclipClient viewerClip_{viewerDisplay_.name()};
    std::unique_ptr<Process> host_;
    std::unique_ptr<Process> viewer_;
    bool connected_ = false;
};

TEST(XClipboard, TextCopiedOnEitherDisplayArrivesOnTheOther) {
    ClipboardSession session({}, {});
    ASSERT_TRUE(session.connected()) << session.output();

    const std::string fromHost = "copied on the host: caf\xC3\xA9\nsecond line";
    session.onHost().copy(fromHost);
    EXPECT_EQ(session.onViewer().pasteUntil(fromHost, kCrossing), fromHost) << session.output();

    const std::string fromViewer = "copied beside the viewer \xE2\x82\xAC";
    session.onViewer().copy(fromViewer);
    EXPECT_EQ(session.onHost().pasteUntil(fromViewer, kCrossing), fromViewer) << session.output();

    EXPECT_EQ(session.stopViewer(), 0) << session.output();
}

TEST(XClipboard, RefusedTextIsNamedInTheLogsAndLeavesTheOtherClipboardAlone) {
    ClipboardSession session({"--no-control"}, {});
    ASSERT_TRUE(session.connected()) << session.output();
    session.onHost().copy("the host's own");

    // Refused by the viewer before sending: not UTF-8, over the engine's 1 MiB.
    session.onViewer().copy("caf\xE9");
    EXPECT_TRUE(ClipboardSession::waitForText(
        session.viewer(), "clipboard text (4 bytes) not sent to the host: not valid UTF-8"))
        << session.output();
    session.onViewer().copy(std::string((1u << 20) + 1, 'x'));
    EXPECT_TRUE(ClipboardSession::waitForText(
        session.viewer(),
        "clipboard text (1048577 bytes) not sent to the host: over the limit of 1048576 bytes"))
        << session.output();
    // Refused by the host, whose user does not allow control, both ways.
    session.onViewer().copy("not for this host");
    EXPECT_TRUE(ClipboardSession::waitForText(
        session.host(),
        "clipboard text (17 bytes) from the client dropped: control is not allowed"))
        << session.output();
    session.onHost().copy("kept on the host");
    EXPECT_TRUE(ClipboardSession::waitForText(
        session.host(), "clipboard text (16 bytes) not sent to the client: control is not allowed"))
        << session.output();
    EXPECT_EQ(session.onHost().paste(), "kept on the host");
    EXPECT_TRUE(session.host().running()) << session.output();
    EXPECT_EQ(session.stopViewer(), 0) << session.output();
}

TEST(XClipboard, ViewerWithoutClipboardSharingDropsTheHostsText) {
    ClipboardSession session({}, {"--no-clipboard"});
    ASSERT_TRUE(session.connected()) << session.output();
    session.onViewer().copy("the viewer's own");
    session.onHost().copy("from the host");
    EXPECT_TRUE(ClipboardSession::waitForText(
        session.viewer(),
        "clipboard text (13 bytes) from the host dropped: clipboard sharing is off"))
        << session.output();
    EXPECT_EQ(session.onViewer().paste(), "the viewer's own");
    EXPECT_EQ(session.stopViewer(), 0) << session.output();
}

}  // namespace
