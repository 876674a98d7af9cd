#include "media/win/dxgi_capture.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "media/capture_fallback.hpp"
#include "media/win/platform_probe.hpp"

namespace ovwin {
namespace {

constexpr const char* kOpenSteps[] = {
    "CreateDXGIFactory1", "EnumAdapters1", "EnumOutputs (no monitor on this GPU?)",
    "D3D11CreateDevice",  "IDXGIOutput1",  "DuplicateOutput",
    "CreateTexture2D",
};

// The text behind the host's "Screen capture failed: " when the duplication cannot open.
// Whether a picture came within a few passes (a desktop switch or two on the way).
bool acquiresAPicture(ov::FrameSource& capture, ov::RawFrame& frame) {
    for (int i = 0; i < 60; ++i) {
        if (capture.acquire(ov::kAcquireTimeoutMs, frame))
            return true;
    }
    return false;
}

TEST(ScreenCapture, FailedOpeningNamesTheFailingStep) {
    std::string text;
    try {
        ScreenCapture capture(ov::kMaxCaptureWidth);
    } catch (const std::runtime_error& e) {
        text = e.what();
    }
    if (text.empty())
        GTEST_SKIP() << "desktop duplication opens here: no failure text to check";
    if (runningUnderWine()) {
        // Wine's DXGI has no desktop duplication (E_NOTIMPL); every step before it works.
        EXPECT_EQ(text, "DuplicateOutput failed (0x80004001)");
        return;
    }
    bool named = false;
    for (const char* step : kOpenSteps)
        named = named || isCheckHrText(text, step);
    EXPECT_TRUE(named) << text;
}

TEST(ScreenCapture, AcquiresFramesOfTheDesktop) {
    std::unique_ptr<ov::FrameSource> capture;
    try {
        capture = ov::openScreenCapture(ov::kMaxCaptureWidth);
    } catch (const std::runtime_error& e) {
        GTEST_SKIP() << "no desktop duplication: " << e.what();
    }
    ASSERT_LE(capture->width(), ov::kMaxCaptureWidth);
    ASSERT_EQ(capture->width() % 2, 0);
    ASSERT_EQ(capture->height() % 2, 0);
    // The first update arrives at once.
    ov::RawFrame frame;
    ASSERT_TRUE(acquiresAPicture(*capture, frame));
    EXPECT_EQ(frame.width, capture->width());
    EXPECT_EQ(frame.height, capture->height());
    EXPECT_EQ(frame.data.size(), ov::RawFrame::byteSize(frame.width, frame.height));
}

// Where duplication cannot run (Wine has none), the screen still comes, through GDI, on the
// display chosen.
TEST(ScreenCapture, FallsBackToGdiWhereDuplicationCannotRun) {
    std::unique_ptr<ov::FrameSource> capture = ov::openScreenCapture(ov::kMaxCaptureWidth);
    auto* fallback = dynamic_cast<ov::CaptureFallback*>(capture.get());
    ASSERT_NE(fallback, nullptr);
    if (!runningUnderWine() && !fallback->onFallback())
        GTEST_SKIP() << "desktop duplication runs here";
    EXPECT_TRUE(fallback->onFallback());
    const ov::DisplayAreas displays = capture->displays();
    ASSERT_FALSE(displays.empty());
    ov::RawFrame frame;
    ASSERT_TRUE(acquiresAPicture(*capture, frame));
    EXPECT_EQ(frame.width, capture->width());
    EXPECT_TRUE(capture->takeKeyframeWish());
    // A choice beyond the displays changes nothing; the display shown can be chosen again.
    EXPECT_FALSE(capture->selectDisplay(uint32_t(displays.size())));
    ASSERT_TRUE(capture->selectDisplay(capture->currentDisplay()));
    EXPECT_TRUE(fallback->onFallback());
    EXPECT_TRUE(acquiresAPicture(*capture, frame));
}

}  // namespace
}  // namespace ovwin
