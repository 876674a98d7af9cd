/*
 * Runs DuplicationCapture without a real screen: a scripted fake answers the platform calls, and
 * the tests check the frames, the order of the calls and the debug lines. A test fills the script
 * in FakeScreen and the capture consumes it through FakeDuplication; both use the same object, so
 * a test can change the script while the capture lives. The clock is scripted too and moves only
 * in pause(), so a loss of 30 s runs without waiting and the reopen times come out exact. The
 * fixture's helpers open a capture, queue acquisitions and run passes until a lost screen is back.
 */
#include "media/win/duplication_capture.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "media/pointer_arrow.hpp"
#include "media/win/check_hr.hpp"

namespace ov {
namespace {

constexpr int32_t kFail = int32_t(0x80004005);  // E_FAIL
// Stands for a failure that waiting cannot cure, so the capture must throw it at once instead of
// retrying.
constexpr int32_t kNotImplemented = int32_t(0x80004001);
constexpr int32_t kAccessDenied = int32_t(0x80070005);
constexpr int32_t kUnsupported = int32_t(0x887A0004);
constexpr int32_t kSessionDisconnected = int32_t(0x887A0028);
constexpr int32_t kNotFound = int32_t(0x887A0002);

// A scripted desktop: each acquisition takes the next result; every call is logged.
struct FakeScreen {
    // The defaults describe a successful update with a new image. An entry such as
    // {kDxgiAccessLost} sets only the result.
    struct Acquisition {
        int32_t result = 0;
        bool imageChanged = true;
    };

    std::deque<FrameSize> sizes;  // one per open(); the last one stays
    // acquireFrame takes the front without checking, so a test must queue one entry for each pass
    // that reaches it. Passes while the screen is lost acquire nothing and use up no entry.
    std::deque<Acquisition> acquisitions;
    std::deque<int32_t> openFailures;  // result codes of failing opens, before the sizes
    int32_t rotation = 1;              // DXGI_MODE_ROTATION_IDENTITY
    std::deque<int32_t> rotations;     // one per open() when given, before rotation
    int32_t failCode = 0;              // every open fails with it while nowMs < failUntilMs
    int64_t failUntilMs = 0;
    std::vector<int64_t> openTimes;
    ScreenPoint origin;
    int64_t nowMs = 5000;  // moves only with pause(), as the platform's Sleep would move it
    std::vector<std::string> debugLines;
    // Each pixel's colour from its place, for the rotation tests; otherwise b, g, r.
    std::function<void(int x, int y, uint8_t* bgra)> paint;
    bool copyWorks = true;
    int32_t mapResult = 0;
    std::optional<ScreenPoint> pointer;
    uint8_t b = 0, g = 0, r = 255;  // every pixel of the desktop

    std::vector<std::string> log;
    // Plays the staging image: only copyFrame writes it, so a pass that skips the copy maps the
    // pixels of the earlier one.
    Bytes pixels;
    // Set by the last open that worked. copyFrame and map use it, so changing sizes has no effect
    // until a reopen.
    FrameSize size;
};

// Holds only a reference, because the capture owns this object while the test still needs the
// script and the log. The FakeScreen must outlive the capture.
class FakeDuplication : public DesktopDuplication {
  public:
    explicit FakeDuplication(FakeScreen& s) : s_(s) {}

    DuplicationDesc open() override {
        s_.log.push_back("open");
        // Recorded before any failure is thrown, so openTimes also holds the failing opens and the
        // tests can measure the back-off from it.
        s_.openTimes.push_back(s_.nowMs);
        if (s_.nowMs < s_.failUntilMs)
            checkHr(s_.failCode, "DuplicateOutput");
        // The queued failures come after the timed one and before the sizes. checkHr throws here,
        // so a failing open uses up neither a size nor a rotation.
        if (!s_.openFailures.empty()) {
            const int32_t code = s_.openFailures.front();
            s_.openFailures.pop_front();
            checkHr(code, "DuplicateOutput");
        }
        s_.size = s_.sizes.front();
        if (s_.sizes.size() > 1)
            s_.sizes.pop_front();
        int32_t rotation = s_.rotation;
        if (!s_.rotations.empty()) {
            rotation = s_.rotations.front();
            s_.rotations.pop_front();
        }
        return {s_.size, rotation, s_.origin};
    }
    int32_t acquireFrame(int timeoutMs, bool& imageChanged) override {
        s_.log.push_back("acquire " + std::to_string(timeoutMs));
        FakeScreen::Acquisition a = s_.acquisitions.front();
        s_.acquisitions.pop_front();
        imageChanged = a.imageChanged;
        return a.result;
    }
    bool copyFrame() override {
        // Logged before the early return, so a copy that fails still shows up as an attempt.
        s_.log.push_back("copy");
        if (!s_.copyWorks)
            return false;
        s_.pixels.resize(size_t(s_.size.width) * size_t(s_.size.height) * 4);
        for (size_t i = 0; i < s_.pixels.size(); i += 4) {
            s_.pixels[i] = s_.b;
            s_.pixels[i + 1] = s_.g;
            s_.pixels[i + 2] = s_.r;
            s_.pixels[i + 3] = 255;
            // i / 4 is the pixel's number in row order. In an image 8 wide, i = 40 is pixel 10,
            // which is x = 2, y = 1.
            if (s_.paint)
                s_.paint(int((i / 4) % size_t(s_.size.width)), int((i / 4) / size_t(s_.size.width)),
                         &s_.pixels[i]);
        }
        return true;
    }
    void releaseFrame() override { s_.log.push_back("release"); }
    BgraImage map() override {
        s_.log.push_back("map");
        // A failing mapResult throws after the log entry, so the log shows "map" with no "unmap"
        // behind it.
        checkHr(s_.mapResult, "Map");
        return {s_.pixels.data(), s_.size.width, s_.size.height, size_t(s_.size.width) * 4};
    }
    void unmap() override { s_.log.push_back("unmap"); }
    std::optional<ScreenPoint> pointer() override { return s_.pointer; }
    void pause(int ms) override {
        s_.log.push_back("pause " + std::to_string(ms));
        // The only place where time passes. An acquisition takes no time here, whatever its
        // time-out.
        s_.nowMs += ms;
    }
    int64_t nowMs() override { return s_.nowMs; }
    void debug(const std::string& line) override { s_.debugLines.push_back(line); }

  private:
    FakeScreen& s_;
};

using Log = std::vector<std::string>;

class DuplicationCaptureTest : public ::testing::Test {
  protected:
    // Replaces the sizes and clears the log, so the expected logs begin after the constructor's
    // own "open". openTimes is kept, and its first entry is that first open.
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
    int pixelsUnlike(uint8_t value) const {
        int n = 0;
        for (int y = 0; y < frame_.height; ++y)
            for (int x = 0; x < frame_.width; ++x)
                n += luma(x, y) != value;
        return n;
    }
    // The pipeline's passes while the screen is lost: nothing comes, until it is back.
    void untilBack(DuplicationCapture& capture) {
        // The bound keeps a capture that neither reopens nor gives up from hanging the test. The
        // 30 s limit needs only about 1900 passes of 16 ms, far below it.
        for (int i = 0; i < 100000 && capture.screenLost(); ++i)
            ASSERT_FALSE(capture.acquire(kAcquireTimeoutMs, frame_));
        // An ASSERT leaves only this helper, not the test that called it, and it needs a function
        // that returns void.
        ASSERT_FALSE(capture.screenLost());
    }
    // Loses the screen, then runs the passes until the capture gives up: the text it ends with.
    std::string lostUntilTheEnd(DuplicationCapture& capture) {
        script({{kDxgiAccessLost}});
        // EXPECT and not ASSERT, because a function that returns a string cannot use the bare
        // return inside ASSERT.
        EXPECT_FALSE(capture.acquire(kAcquireTimeoutMs, frame_));
        try {
            untilBack(capture);
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        // Reached when nothing was thrown. The text matches no failure text, so a comparison in
        // the caller fails and shows what happened.
        return "reopened";
    }

    FakeScreen screen_;
    RawFrame frame_;
};

TEST_F(DuplicationCaptureTest, OutputSizeFollowsTheDesktop) {
    auto wide = open({2560, 1440});
    EXPECT_EQ(wide->width(), 1920);
    EXPECT_EQ(wide->height(), 1080);
    EXPECT_EQ(wide->sourceSize(), (FrameSize{2560, 1440}));
    // Both sides are rounded down to even numbers, since NV12 keeps one chroma sample for each 2x2
    // block of pixels.
    auto odd = open({1365, 767});
    EXPECT_EQ(odd->width(), 1364);
    EXPECT_EQ(odd->height(), 766);
}

TEST_F(DuplicationCaptureTest, FailedOpenThrowsTheStepText) {
    screen_.openFailures.push_back(int32_t(0x80004001));
    // Read only if the open works against expectation. The test then ends in FAIL and not in
    // front() on an empty deque.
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
    // No "release" follows, because a time-out leaves no frame held.
    EXPECT_EQ(screen_.log, (Log{"acquire 16"}));
    EXPECT_EQ(frame_.width, 0);
}

TEST_F(DuplicationCaptureTest, FirstFrameCopiesEvenWhenOnlyThePointerMoved) {
    auto capture = open();
    script({{0, false}});
    ASSERT_TRUE(capture->acquire(kAcquireTimeoutMs, frame_));
    // The image is copied although imageChanged is false, because the staging image is still
    // empty. The release comes before the map: the conversion reads the copy and no longer needs
    // the held frame.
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
    // Still the luma of red: without a copy the staging image keeps the first picture. The third
    // update reports a changed image and brings the black, 16.
    EXPECT_EQ(luma(5, 5), 63);
    ASSERT_TRUE(capture->acquire(kAcquireTimeoutMs, frame_));
    EXPECT_EQ(luma(5, 5), 16);
}

TEST_F(DuplicationCaptureTest, LostAccessPausesReopensAndSkipsTheFrame) {
    for (const int32_t lost : {kDxgiAccessLost, kDxgiInvalidCall}) {
        // A fresh script for each code, which also sets the clock back to 5000 and empties the
        // recorded open times.
        screen_ = {};
        auto capture = open({64, 32});
        // The constructor has already read its size, so this one is found by the reopen.
        screen_.sizes = {{2560, 1440}};  // the mode changed meanwhile
        script({{0, true}, {lost}, {0, false}});
        ASSERT_TRUE(capture->acquire(kAcquireTimeoutMs, frame_));
        EXPECT_FALSE(capture->takeKeyframeWish());
        screen_.log.clear();
        EXPECT_FALSE(capture->acquire(kAcquireTimeoutMs, frame_));
        // The pass that loses the screen neither releases a frame nor reopens. The first reopen
        // waits for the pause.
        EXPECT_EQ(screen_.log, (Log{"acquire 16"}));
        EXPECT_TRUE(capture->screenLost());
        // The waits until the reopen are the pipeline's passes, 100 ms in all.
        screen_.log.clear();
        untilBack(*capture);
        // Six passes of 16 ms make 96 ms, and the seventh waits only the 4 ms left until the
        // reopen is due, then opens in the same pass.
        EXPECT_EQ(screen_.log, (Log{"pause 16", "pause 16", "pause 16", "pause 16", "pause 16",
                                    "pause 16", "pause 4", "open"}));
        EXPECT_EQ(capture->width(), 1920);
        EXPECT_EQ(capture->height(), 1080);
        // The reopened duplication has no image yet: the next frame copies it and starts a
        // new chain.
        screen_.log.clear();
        ASSERT_TRUE(capture->acquire(kAcquireTimeoutMs, frame_));
        EXPECT_EQ(screen_.log, (Log{"acquire 16", "copy", "release", "map", "unmap"}));
        EXPECT_EQ(frame_.width, 1920);
        EXPECT_TRUE(capture->takeKeyframeWish());
        // Taking the wish clears it, so one reopen asks for one keyframe.
        EXPECT_FALSE(capture->takeKeyframeWish());
    }
}

TEST_F(DuplicationCaptureTest, FailedReopenThatCannotPassThrows) {
    auto capture = open();
    screen_.openFailures.push_back(kNotImplemented);
    EXPECT_EQ(lostUntilTheEnd(*capture), "DuplicateOutput failed (0x80004001)");
    // A single reopen 100 ms after the loss: the capture gives up on this code without any
    // back-off.
    EXPECT_EQ(screen_.openTimes.back() - screen_.openTimes.front(), 100);
}

// The secure desktop (UAC, Ctrl+Alt+Del, a locked screen) and the moments around a switch:
// every open fails with a code that passes, then works.
TEST_F(DuplicationCaptureTest, ReopenFailingAFewTimesKeepsTheCaptureWithABackOff) {
    auto capture = open();
    const int64_t lostAt = screen_.nowMs;
    // Four codes that may pass. The queue is then empty and the fifth reopen finds the size left
    // in sizes.
    screen_.openFailures = {kAccessDenied, kUnsupported, kSessionDisconnected, kAccessDenied};
    script({{kDxgiAccessLost}, {0, true}});
    EXPECT_FALSE(capture->acquire(kAcquireTimeoutMs, frame_));
    untilBack(*capture);
    std::vector<int64_t> after;
    for (const int64_t t : screen_.openTimes)
        after.push_back(t - lostAt);
    // The first open, then four failing reopens and one that works: 100 ms after the loss,
    // then doubling pauses of 200, 400, 800 and 1600 ms.
    EXPECT_EQ(after, (std::vector<int64_t>{0, 100, 300, 700, 1500, 3100}));
    ASSERT_TRUE(capture->acquire(kAcquireTimeoutMs, frame_));
    EXPECT_TRUE(capture->takeKeyframeWish());
    ASSERT_FALSE(screen_.debugLines.empty());
    // The first line names the acquisition result that lost the screen, not the failures of the
    // reopens after it.
    EXPECT_EQ(screen_.debugLines.front(),
              "screen lost: AcquireNextFrame gave 0x887A0026, retrying for up to 30 s");
    EXPECT_EQ(screen_.debugLines.back(), "screen available again, 64x32");
}

TEST_F(DuplicationCaptureTest, AccessDeniedForAWhileDoesNotEndTheCapture) {
    auto capture = open();
    screen_.failCode = kAccessDenied;
    // One second short of the limit. The reopens come 100, 300, 700, 1500 and 3100 ms after the
    // loss, then every 2 s, so the one at 29100 ms is the first to work.
    screen_.failUntilMs = screen_.nowMs + 29000;
    script({{kDxgiAccessLost}, {0, true}});
    EXPECT_FALSE(capture->acquire(kAcquireTimeoutMs, frame_));
    EXPECT_NO_THROW(untilBack(*capture));
    EXPECT_FALSE(capture->screenLost());
    // The back-off stops growing at 2 s, so the screen is had again soon after it is back.
    for (size_t i = 1; i < screen_.openTimes.size(); ++i)
        EXPECT_LE(screen_.openTimes[i] - screen_.openTimes[i - 1], kReopenPauseMaxMs);
    EXPECT_LT(screen_.openTimes.back() - screen_.failUntilMs, kReopenPauseMaxMs + 16);
    EXPECT_TRUE(capture->acquire(kAcquireTimeoutMs, frame_));
    // One line when the screen was lost, one when the failure changed, one when it is back.
    EXPECT_EQ(screen_.debugLines.size(), 3u);
}

TEST_F(DuplicationCaptureTest, LastingFailureEndsAfterTheLimitWithTheStepText) {
    auto capture = open();
    const int64_t lostAt = screen_.nowMs;
    screen_.failCode = kAccessDenied;
    screen_.failUntilMs = INT64_MAX;
    // The text is that of the last failing reopen. It has replaced the text of the acquisition
    // that lost the screen.
    EXPECT_EQ(lostUntilTheEnd(*capture), "DuplicateOutput failed (0x80070005)");
    EXPECT_GE(screen_.nowMs - lostAt, kScreenLostLimitMs);
    // Leaves room for one full back-off pause and one pass of 16 ms beyond the limit.
    EXPECT_LT(screen_.nowMs - lostAt, kScreenLostLimitMs + kReopenPauseMaxMs + 16);
    EXPECT_EQ(screen_.debugLines.back(),
              "screen lost for 30 s, giving up: DuplicateOutput failed (0x80070005)");
}

TEST_F(DuplicationCaptureTest, OpeningOnALockedDesktopWaitsForIt) {
    screen_.sizes = {{64, 32}};
    screen_.openFailures = {kAccessDenied};
    DuplicationCapture capture(std::make_unique<FakeDuplication>(screen_), kMaxCaptureWidth);
    // A failure that may pass does not throw from the constructor. The object exists without a
    // size, and callers must expect a width of 0 until the first open that works.
    EXPECT_TRUE(capture.screenLost());
    EXPECT_EQ(capture.width(), 0);
    untilBack(capture);
    EXPECT_EQ(capture.width(), 64);
    script({{0, true}});
    EXPECT_TRUE(capture.acquire(kAcquireTimeoutMs, frame_));
    EXPECT_TRUE(capture.takeKeyframeWish());
}

// What a reopen may find: another size, a rotated display, or nothing usable for a while.
TEST_F(DuplicationCaptureTest, ReopenTakesTheNewSizeAndRotation) {
    struct Case {
        int32_t rotation;
        FrameSize image;
        FrameSize frame;
        int whiteX, whiteY;  // where the image's top-left pixel lands
    };
    // A quarter turn swaps the sides, so 8x4 becomes 4x8. Rotations 2 and 4 give the same size and
    // differ only in where the white corner lands, which is why the test follows a single pixel.
    const Case cases[] = {
        {0, {8, 4}, {8, 4}, 0, 0},  // unspecified: as identity
        {1, {8, 4}, {8, 4}, 0, 0},
        {2, {8, 4}, {4, 8}, 3, 0},  // a quarter turn clockwise: top-left to top-right
        {3, {8, 4}, {8, 4}, 7, 3},
        {4, {8, 4}, {4, 8}, 0, 7},
    };
    for (const Case& c : cases) {
        screen_ = {};
        auto capture = open({64, 32});
        // Set after the capture was opened as 64x32 and unturned, so that only the reopen meets
        // the new size and rotation.
        screen_.sizes = {c.image};
        screen_.rotation = c.rotation;
        screen_.paint = [](int x, int y, uint8_t* bgra) {
            const uint8_t v = x == 0 && y == 0 ? 255 : 0;
            bgra[0] = bgra[1] = bgra[2] = v;
        };
        script({{kDxgiAccessLost}, {0, true}});
        EXPECT_FALSE(capture->acquire(kAcquireTimeoutMs, frame_));
        untilBack(*capture);
        EXPECT_EQ(capture->sourceSize(), c.frame) << c.rotation;
        ASSERT_TRUE(capture->acquire(kAcquireTimeoutMs, frame_));
        ASSERT_EQ((FrameSize{frame_.width, frame_.height}), c.frame) << c.rotation;
        // Every pixel is compared, so a second white pixel or a shifted row fails too. 235 and 16
        // are white and black in limited range.
        for (int y = 0; y < frame_.height; ++y)
            for (int x = 0; x < frame_.width; ++x)
                EXPECT_EQ(luma(x, y), x == c.whiteX && y == c.whiteY ? 235 : 16)
                    << "rotation " << c.rotation << " at " << x << "," << y;
    }
}

TEST_F(DuplicationCaptureTest, UnusableDesktopIsRetriedWithADebugLine) {
    struct Case {
        FrameSize size;
        int32_t rotation;
        const char* line;
    };
    const Case cases[] = {
        {{64, 32},
         9,
         "screen has an unknown rotation 9: Desktop rotation unknown (9), retrying for up to 30 s"},
        {{0, 0}, 1, "screen is 0x0: Desktop size unusable (0x0), retrying for up to 30 s"},
    };
    for (const Case& c : cases) {
        screen_ = {};
        auto capture = open();
        // The first reopen gets the unusable description and the second a normal one. Here open()
        // itself works, and the capture has to reject what it describes.
        screen_.sizes = {c.size, {64, 32}};
        screen_.rotations = {c.rotation, 1};
        script({{kDxgiAccessLost}, {0, true}});
        EXPECT_FALSE(capture->acquire(kAcquireTimeoutMs, frame_));
        untilBack(*capture);
        // The constructor's open, the unusable one and the one that works.
        EXPECT_EQ(screen_.openTimes.size(), 3u);
        EXPECT_EQ(screen_.debugLines.at(1), c.line);
        EXPECT_TRUE(capture->acquire(kAcquireTimeoutMs, frame_));
    }
    // An output gone between the listing and the duplication (NOT_FOUND) is retried too.
    screen_ = {};
    auto capture = open();
    screen_.openFailures = {kNotFound};
    script({{kDxgiAccessLost}, {0, true}});
    EXPECT_FALSE(capture->acquire(kAcquireTimeoutMs, frame_));
    untilBack(*capture);
    EXPECT_TRUE(capture->acquire(kAcquireTimeoutMs, frame_));
}

TEST_F(DuplicationCaptureTest, PointerIsPlacedOnTheUprightDesktopOfItsOutput) {
    // A portrait display right of the primary: the pointer's screen position is on the
    // virtual desktop, the image is as the display scans it.
    screen_.sizes = {{64, 128}};
    screen_.rotation = 2;
    screen_.origin = {1920, 0};
    DuplicationCapture capture(std::make_unique<FakeDuplication>(screen_), kMaxCaptureWidth);
    script({{0, true}});
    screen_.b = screen_.g = screen_.r = 128;
    // Minus the origin this is (127, 63), the last pixel of the upright 128x64 picture, where only
    // the arrow's tip fits. Without the subtraction, or on the image before the turn, which is 64
    // wide, the point would lie outside.
    screen_.pointer = ScreenPoint{1920 + 127, 63};
    ASSERT_TRUE(capture.acquire(kAcquireTimeoutMs, frame_));
    ASSERT_EQ(frame_.width, 128);
    EXPECT_EQ(pixelsUnlike(luma(0, 0)), 1);
    EXPECT_EQ(luma(127, 63), kArrowBlack);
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
    // The failure is thrown straight away: no frame is held, so nothing is released, and no reopen
    // is tried.
    EXPECT_EQ(screen_.log, (Log{"acquire 16"}));
}

TEST_F(DuplicationCaptureTest, NoImageYetGivesNothingUntilACopyWorks) {
    auto capture = open();
    screen_.copyWorks = false;
    script({{0, true}, {0, false}});
    EXPECT_FALSE(capture->acquire(kAcquireTimeoutMs, frame_));
    // The held frame is released even though the copy failed, and nothing is mapped because there
    // is no image to read.
    EXPECT_EQ(screen_.log, (Log{"acquire 16", "copy", "release"}));
    screen_.copyWorks = true;
    // This update reports only a pointer move, yet the copy is tried again because no image has
    // been had so far.
    EXPECT_TRUE(capture->acquire(kAcquireTimeoutMs, frame_));
}

TEST_F(DuplicationCaptureTest, FailedMapThrowsAfterTheFrameIsReleased) {
    auto capture = open();
    screen_.mapResult = kFail;
    script({{0, true}});
    EXPECT_THROW(capture->acquire(kAcquireTimeoutMs, frame_), std::runtime_error);
    // The frame is already back when the map throws, and no unmap follows a map that failed.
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
    // The arrow extends right and down from its tip, so all but one pixel is cut off. luma(0, 0)
    // serves as the grey of the background.
    EXPECT_EQ(pixelsUnlike(luma(0, 0)), 1);
    EXPECT_EQ(luma(127, 63), kArrowBlack);
}

TEST_F(DuplicationCaptureTest, PointerPositionIsScaledTheArrowIsNot) {
    auto capture = open({2560, 1440});
    script({{0, true}});
    screen_.b = screen_.g = screen_.r = 128;
    screen_.pointer = ScreenPoint{1280, 720};
    ASSERT_TRUE(capture->acquire(kAcquireTimeoutMs, frame_));
    // The position scales by 1920 / 2560, so (1280, 720) becomes (960, 540). The arrow keeps its
    // own pixels: the checks below look at offsets (1, 2), (9, 9) and (10, 9) from the tip, the
    // last being just past its edge.
    EXPECT_EQ(luma(960, 540), kArrowBlack);
    EXPECT_EQ(luma(961, 542), kArrowWhite);  // row 3 "X.X"
    EXPECT_EQ(luma(969, 549), kArrowBlack);  // row 10 "X........X"
    EXPECT_EQ(luma(970, 549), luma(0, 0));
}

}  // namespace
}  // namespace ov
