/*
 * Runs a ViewerCore against a host in the same process and checks what it reports and paints. In
 * the fixture tests that stream, a pass granted to the ScriptedScreen becomes an access unit of
 * the RecordingEncoder, travels over loopback to PretendDecoder, and the resulting picture is
 * counted by ViewerEvents and painted when the test calls present(). Notices change ViewerEvents
 * through its monitor, and the tests wait on it rather than on fixed sleeps for the connection or
 * a failure. The plain tests at the end check the session's settings, the title and the first
 * window size without any connection.
 */
#include "app/viewer_core.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "app/app_test_support.hpp"
#include "session/host_test_support.hpp"
#include "session/scripted_host.hpp"

namespace {

using apptest::Pass;
using namespace std::chrono_literals;

// A pretend decoder for the access units of apptest::RecordingEncoder: the picture takes the
// size written in the unit and the unit's picture byte as its blue channel. Keyframes can be
// made to give no picture; like a real decoder, it then has no reference for the frames that
// follow until a keyframe decodes.
class PretendDecoder : public ov::VideoDecoder {
  public:
    // Kept by reference, so a test can flip the flag while the decoder is in use; the fixture's
    // flag must outlive the decoder.
    explicit PretendDecoder(std::atomic<bool>& failKeyframes) : failKeyframes_(failKeyframes) {}
    bool decode(const ov::EncodedFrame& frame, ov::Picture& picture) override {
        // Bytes 5 to 9 are read below, so a shorter unit gives no picture instead of a read past
        // its end.
        if (frame.data.size() < 10)
            return false;
        const bool keyframe = !frame.parameterSets.empty();
        // Set both ways: a failing keyframe also drops the reference an earlier good one left, so
        // the frames after it give no picture either.
        if (keyframe)
            haveReference_ = !failKeyframes_.load();
        if (!haveReference_)
            return false;
        // High byte first: the bytes 0 and 64 give (0 << 8) | 64 = 64, while 1 and 0 would give
        // 256.
        const int32_t w = (frame.data[6] << 8) | frame.data[7];
        const int32_t h = (frame.data[8] << 8) | frame.data[9];
        picture.resize(w, h);
        for (size_t i = 0; i < picture.pixels.size(); i += ov::kBgraBytesPerPixel) {
            picture.pixels[i] = frame.data[5];
            picture.pixels[i + 3] = 255;
        }
        return true;
    }

  private:
    std::atomic<bool>& failKeyframes_;
    bool haveReference_ = false;
};

// What the viewer reports, in order.
class ViewerEvents {
  public:
    // The callbacks capture this object, so it must outlive the viewer that holds them.
    ViewerNotices notices() {
        ViewerNotices n;
        n.log = [this](const std::string& line) { add(logs_, line); };
        n.stats = [this](const std::string& line) { add(stats_, line); };
        n.failed = [this](const std::string& reason) { add(failures_, reason); };
        n.connected = [this](const std::string& path) { add(connected_, path); };
        n.pictureReady = [this] { monitor_.change([&] { ++pictures_; }); };
        return n;
    }
    // The count is a total since the start, not a number of new pictures: to wait for a fresh one,
    // pass the total already seen plus one.
    bool waitForPictures(int count) {
        return monitor_.waitUntil([&] { return pictures_ >= count; });
    }
    bool waitForConnected() {
        return monitor_.waitUntil([&] { return !connected_.empty(); });
    }
    bool waitForFailure() {
        return monitor_.waitUntil([&] { return !failures_.empty(); });
    }
    bool waitForStats() {
        return monitor_.waitUntil([&] { return !stats_.empty(); });
    }
    int pictures() {
        return monitor_.locked([&] { return pictures_; });
    }
    // The copy is made under the monitor, so a test can walk through the lines while the viewer
    // goes on adding to them.
    std::vector<std::string> logs() {
        return monitor_.locked([&] { return logs_; });
    }
    std::vector<std::string> failures() {
        return monitor_.locked([&] { return failures_; });
    }
    std::vector<std::string> connected() {
        return monitor_.locked([&] { return connected_; });
    }

  private:
    void add(std::vector<std::string>& to, const std::string& text) {
        monitor_.change([&] { to.push_back(text); });
    }
    apptest::Monitor monitor_;
    std::vector<std::string> logs_;
    std::vector<std::string> stats_;
    std::vector<std::string> failures_;
    std::vector<std::string> connected_;
    int pictures_ = 0;
};

// The host and viewer are declared last because they use the members above them: the host gets the
// screen, encoder and clock, and the viewer's callbacks refer to the events and the decoder
// switches.
class ViewerCoreTest : public ::testing::Test {
  protected:
    // The viewer goes before the host it is connected to, and both go before the members they
    // refer to.
    ~ViewerCoreTest() override {
        viewer.reset();
        host.reset();
    }

    void startHost() {
        host = std::make_unique<HostController>(
            apptest::lanHostConfig(ov::test::kTestPin),
            apptest::scriptedHostPlatform(screen, encoder, clock), hostNotices.notices());
        host->start();
    }

    // The display is an index counted from 0, so 1 asks for the one labelled "Display 2"; left
    // empty, no display is asked for.
    void startViewer(std::string target, std::optional<uint32_t> display = {}) {
        ViewerCore::Config config;
        config.target = std::move(target);
        config.pin = ov::test::kTestPin;
        config.display = display;
        ViewerPlatform platform;
        // A thrown message reaches the viewer as the reason of its failure notice. The string has
        // no lock, so a test sets it before starting the viewer.
        platform.createDecoder = [this]() -> std::unique_ptr<ov::VideoDecoder> {
            if (!decoderFailure.empty())
                throw std::runtime_error(decoderFailure);
            return std::make_unique<PretendDecoder>(failKeyframes);
        };
        viewer = std::make_unique<ViewerCore>(std::move(config), events.notices(), platform);
        viewer->start();
    }

    // Needs startHost first, since the port is read from the running host.
    std::string hostTarget() const { return "127.0.0.1:" + std::to_string(host->localPort()); }

    // Presents once; returns the painted picture's width and whether it was the first.
    std::pair<int32_t, bool> present() {
        // A width of -1 would mean that present did not call the painter at all; before the first
        // decoded picture it does call it, with width 0.
        std::pair<int32_t, bool> seen{-1, false};
        viewer->present([&](const ov::Picture& picture, bool first) {
            seen = {picture.width, first};
        });
        return seen;
    }

    apptest::PassClock clock;
    apptest::ScriptedScreen screen{clock};
    apptest::RecordingEncoder encoder;
    apptest::NoticeLog hostNotices;
    ViewerEvents events;
    std::atomic<bool> failKeyframes{false};
    std::string decoderFailure;
    std::unique_ptr<HostController> host;
    std::unique_ptr<ViewerCore> viewer;
};

TEST_F(ViewerCoreTest, PicturesArePaintedAndTheWindowIsFittedOnlyToTheFirst) {
    startHost();
    // The two trailing spaces must be gone from target() and from the paths reported later.
    startViewer(hostTarget() + "  ");
    EXPECT_EQ(viewer->target(), hostTarget());
    EXPECT_EQ(present(), std::make_pair(0, false));  // nothing decoded yet

    ASSERT_TRUE(events.waitForConnected());
    EXPECT_EQ(events.connected()[0], "direct " + hostTarget());
    // Read without a further wait, so the path line has to be logged before the connected notice
    // is given.
    const std::vector<std::string> logs = events.logs();
    ASSERT_FALSE(logs.empty());
    EXPECT_EQ(logs.front(), "Path: direct " + hostTarget());

    screen.grant(Pass::Changed);
    ASSERT_TRUE(events.waitForPictures(1));
    // The empty present above must not have used up the "first" mark; the next call paints the
    // same picture again without it.
    EXPECT_EQ(present(), std::make_pair(64, true));
    EXPECT_EQ(present(), std::make_pair(64, false));

    // A new size is letterboxed in the same window: no second fitting.
    ASSERT_TRUE(screen.waitIdle());
    screen.setSize(96, 32);
    screen.grant(Pass::Changed);
    // A keyframe the viewer asked for may repeat the old picture before the new size arrives.
    std::pair<int32_t, bool> seen;
    // Each try overwrites seen, so the check after the loop looks at the very present that painted
    // width 96.
    ASSERT_TRUE(ov::test::pollUntil([&] {
        seen = present();
        return seen.first == 96;
    })) << "last painted width "
        << seen.first;
    EXPECT_FALSE(seen.second);
}

// The display asked for at start is chosen once the host lists its displays; a step goes to
// the next one, wrapping. The pictures follow at each display's size.
TEST_F(ViewerCoreTest, DisplayAskedForAndSteppedToIsShown) {
    // The widths differ, 64 and 128, so the width of a painted picture is enough to tell which
    // display it came from.
    screen.setDisplays({{"left", 0, 0, 64, 32, true}, {"right", 64, 0, 128, 64, false}});
    startHost();
    startViewer(hostTarget(), 1);
    ASSERT_TRUE(ov::test::pollUntil([&] { return viewer->displayLabels().size() == 2; }));
    EXPECT_EQ(viewer->displayLabels()[1], "Display 2: right (128 \u00D7 64)");
    EXPECT_TRUE(hostNotices.waitForDebug("[host] display 2 of 2 displays chosen: right 128x64\n"));
    EXPECT_TRUE(ov::test::pollUntil([&] { return viewer->currentDisplay() == 1u; }));
    // Grants a new pass on each try, because pictures of the display shown before may still arrive
    // after the choice.
    const auto shows = [&](int32_t width) {
        return ov::test::pollUntil([&] {
            screen.grant(Pass::Changed);
            return present().first == width;
        });
    };
    EXPECT_TRUE(shows(128));
    // From index 1 of two displays a step of +1 wraps to index 0, which the host's line counts as
    // display 1.
    viewer->stepDisplay(+1);
    EXPECT_TRUE(hostNotices.waitForDebug("[host] display 1 of 2 displays chosen: left 64x32\n"));
    EXPECT_TRUE(shows(64));
    viewer->chooseDisplay(7);  // no such entry: nothing is asked
    viewer->chooseDisplay(1);
    EXPECT_TRUE(shows(128));
    const std::vector<std::string> logs = events.logs();
    EXPECT_NE(std::find(logs.begin(), logs.end(),
                        "The host has 2 displays, showing Display 1: left (64 \u00D7 32)."),
              logs.end());
}

// Pictures must be presented, not merely decoded, to be measured; the run of 2 s leaves about half
// a second after the part that is left out.
TEST_F(ViewerCoreTest, PresentedPicturesFeedTheEndToEndSummary) {
    startHost();
    startViewer(hostTarget());
    ASSERT_TRUE(events.waitForConnected());
    // The summary leaves out the first 1.5 s of a connection.
    const auto until = std::chrono::steady_clock::now() + 2s;
    int presented = 0;
    while (std::chrono::steady_clock::now() < until) {
        screen.grant(Pass::Changed);
        if (events.waitForPictures(presented + 1)) {
            present();
            // Catches up when several pictures came at once: with 3 seen and 5 arrived, the next
            // round waits for the sixth.
            presented = events.pictures();
        }
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(events.waitForStats());
    viewer->stop();
    const std::string summary = viewer->summary();
    // Finding the text at position 0 means that the summary starts with it; the check below rules
    // out the line of a summary with no samples.
    EXPECT_EQ(summary.rfind("end-to-end ", 0), 0u) << summary;
    EXPECT_EQ(summary.find("end-to-end  avg   0.00  p50   0.00  p95   0.00  max   0.00 ms  (n=0)"),
              std::string::npos)
        << summary;
    // The last picture can still be copied after stop.
    const ov::Picture last = viewer->copyPicture();
    EXPECT_EQ(last.width, 64);
    EXPECT_EQ(last.height, 32);
}

TEST_F(ViewerCoreTest, KeyframeWithoutPictureAsksTheHostForAnother) {
    failKeyframes = true;
    startHost();
    startViewer(hostTarget());
    ASSERT_TRUE(events.waitForConnected());
    // The connection's own request accounts for at most one keyframe beyond the first; only
    // reported decode failures keep them coming.
    auto forcedKeyframes = [&] {
        size_t n = 0;
        for (const auto& call : encoder.calls())
            n += call.forced ? 1 : 0;
        return n;
    };
    // One deadline serves both loops, so the second has only the time the first left over.
    const auto deadline = std::chrono::steady_clock::now() + apptest::kWait;
    // Four is more than the two keyframes that the start and the connection's own request can
    // explain.
    while (forcedKeyframes() < 4 && std::chrono::steady_clock::now() < deadline) {
        screen.grant(Pass::Changed);
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_GE(forcedKeyframes(), 4u);
    EXPECT_EQ(events.pictures(), 0);

    // The connection stays up: the next keyframe that decodes restores the reference, and pictures
    // start to arrive.
    failKeyframes = false;
    while (events.pictures() == 0 && std::chrono::steady_clock::now() < deadline) {
        screen.grant(Pass::Changed);
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_GT(events.pictures(), 0);
}

// No host is started here, so the failure has to come from the decoder factory; its exception text
// follows the viewer's own prefix.
TEST_F(ViewerCoreTest, DecoderThatCannotBeCreatedEndsTheViewer) {
    decoderFailure = "no H.264 decoder";
    startViewer("127.0.0.1:9");
    ASSERT_TRUE(events.waitForFailure());
    EXPECT_EQ(events.failures()[0], "Video decoder unavailable: no H.264 decoder");
    viewer->stop();
    viewer->stop();  // idempotent
}

TEST_F(ViewerCoreTest, ConnectionLostAndNotRegainedSaysSoInTheFinalText) {
    // A host that stops answering without a word: the viewer tries again within its window
    // (cut to one second here), then fails naming both the loss and the last attempt.
    ov::test::ScriptedHost scripted;
    ViewerCore::Config config;
    config.target = scripted.target();
    config.pin = ov::test::kTestPin;
    config.reconnectWindowSeconds = 1;
    ViewerPlatform platform;
    platform.createDecoder = [this]() -> std::unique_ptr<ov::VideoDecoder> {
        return std::make_unique<PretendDecoder>(failKeyframes);
    };
    // Has no lock, so it is read only after the viewer is gone.
    std::vector<bool> reconnecting;
    ViewerNotices notices = events.notices();
    notices.reconnecting = [&](bool active) { reconnecting.push_back(active); };
    viewer = std::make_unique<ViewerCore>(std::move(config), std::move(notices), platform);
    viewer->start();
    ASSERT_TRUE(events.waitForConnected());
    scripted.setDeaf(true);
    ASSERT_TRUE(events.waitForFailure());
    // Compares the whole list, so a second failure notice would fail the test as well.
    EXPECT_EQ(events.failures(),
              std::vector<std::string>{std::string(kViewerLostPrefix) +
                                       "Host did not answer the handshake on direct " +
                                       scripted.target() + "."});
    // The viewer belongs to the fixture and would outlive this function, while its callback refers
    // to the local vector; it has to end before the vector is read and destroyed.
    viewer.reset();
    // A single true and no false after it: the loss was announced, and the connection never came
    // back.
    EXPECT_EQ(reconnecting, std::vector<bool>{true});
}

TEST(ViewerCore, SessionConfigOfTheViewer) {
    ViewerCore::Config config;
    config.target = "ABCDE-FGHJK";
    config.pin = "123456";
    config.serverUrl = "ws://127.0.0.1:8080";
    config.simulatedLossPercent = 5;
    const ov::ClientSession::Config c = ViewerCore::sessionConfig(config);
    EXPECT_EQ(c.target, "ABCDE-FGHJK");
    EXPECT_EQ(c.pin, "123456");
    EXPECT_EQ(c.serverUrl, "ws://127.0.0.1:8080");
    // The codec mask, device fields and reconnect window are not set above, so these checks pin
    // their defaults; the loss of 5 is passed through.
    EXPECT_EQ(c.codecMask, 1);
    EXPECT_EQ(c.simulatedLossPercent, 5);
    EXPECT_TRUE(c.deviceKeyPath.empty());
    EXPECT_EQ(c.deviceName, "Device");
    EXPECT_FALSE(c.rememberDevice);
    EXPECT_EQ(c.reconnectWindowSeconds, 60.0);
}

// An empty second text adds no gap after the target; " 60 fps" ends up four spaces away from it,
// one of them its own.
TEST(ViewerCore, Title) {
    EXPECT_EQ(viewerTitle("ABCDE-FGHJK", ""), "Orvane Remote \u2014 ABCDE-FGHJK");
    EXPECT_EQ(viewerTitle("10.0.0.2", " 60 fps"), "Orvane Remote \u2014 10.0.0.2    60 fps");
}

TEST(ViewerCore, FirstPictureClientSize) {
    struct Case {
        int32_t pw, ph, ww, wh;
        ClientSize expected;
    };
    // The picture comes first, then the area, of which nine tenths may be used. In the first row
    // the height limit is 1040 * 0.9 = 936 and the width 936 * 1920 / 1080 = 1664. In the portrait
    // row 972 * 1080 / 1920 = 546.75 is cut to 546. A picture that fits is not enlarged.
    const Case cases[] = {
        {1920, 1080, 1920, 1040, {1664, 936}},  // the height limit decides
        {1280, 720, 1920, 1040, {1280, 720}},   // fits: its own size
        {1920, 1080, 3840, 2160, {1920, 1080}},
        {2560, 1440, 1920, 1200, {1728, 972}},  // the width limit decides
        {1080, 1920, 1920, 1080, {546, 972}},   // portrait
        {0, 0, 1920, 1080, {1, 1}},             // never divides by zero
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.pw) + "x" + std::to_string(c.ph));
        EXPECT_EQ(firstPictureClientSize(c.pw, c.ph, c.ww, c.wh), c.expected);
    }
}

}  // namespace
