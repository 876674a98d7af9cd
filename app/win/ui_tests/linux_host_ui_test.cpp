// A viewer window of OrvaneRemote.exe connected to a Linux orvane-host --synthetic on this
// machine, which the test script starts and names in OV_LINUX_HOST (address:port) and
// OV_LINUX_HOST_PIN. The window must fit itself to the 1920 x 1080 pattern and paint it.

#include <cstdlib>
#include <string>

#include "app/viewer_core.hpp"
#include "app/win/app_context.hpp"
#include "app/win/ui_tests/ui_test_fixture.hpp"
#include "app/win/wide_text.hpp"
#include "media/test_pattern_source.hpp"

namespace ovwin {
namespace {

constexpr DWORD kPictureTimeoutMs = 60000;

std::wstring variable(const wchar_t* name) {
    wchar_t value[256] = {};
    const DWORD n = GetEnvironmentVariableW(name, value, 256);
    return n > 0 && n < 256 ? std::wstring(value, n) : std::wstring();
}

// Row 0 of the pattern is a grey ramp, (8 n + x) mod 256, broken by the white bar; scaled
// down, neighbours still rise by about one level. Counts the rising steps among grey pixels.
double risingShare(const ScreenImage& image, int row) {
    int grey = 0;
    int rising = 0;
    for (int x = 0; x + 1 < image.width; ++x) {
        const uint8_t* a = image.at(x, row);
        const uint8_t* b = image.at(x + 1, row);
        const bool midGrey = a[1] > 20 && a[1] < 235 && b[1] > 20 && b[1] < 235;
        if (!midGrey || std::abs(a[0] - a[2]) > 12 || std::abs(b[0] - b[2]) > 12)
            continue;
        ++grey;
        const int step = int(b[1]) - int(a[1]);
        if (step >= 0 && step <= 5)
            ++rising;
    }
    return grey > image.width / 4 ? double(rising) / grey : 0.0;
}

class LinuxHostUiTest : public OrvaneUiTest {};

TEST_F(LinuxHostUiTest, ViewerPaintsTheTestPattern) {
    const std::wstring host = variable(L"OV_LINUX_HOST");
    const std::wstring pin = variable(L"OV_LINUX_HOST_PIN");
    if (host.empty() || pin.empty())
        GTEST_SKIP() << "run by linux_host_viewer_test.sh, which starts orvane-host";
    launch();
    connect(host, pin);
    HWND viewer = viewerWindow();
    ASSERT_TRUE(viewer);

    // The statistics line in the title says frames arrive; the fitted size says one was painted.
    RECT work;
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    // A decoder that ignores the display aperture gives the coded 1088 rows.
    const ClientSize fitted = firstPictureClientSize(ov::kTestPatternWidth, ov::kTestPatternHeight,
                                                     widthOf(work), heightOf(work));
    const ClientSize fittedCoded =
        firstPictureClientSize(ov::kTestPatternWidth, 1088, widthOf(work), heightOf(work));
    bool painted = false;
    HWND box = nullptr;
    waitUntil(
        [&] {
            if ((box = findMessageBox(app_->id(), viewer)) != nullptr)
                return true;
            const RECT client = clientRectOnScreen(viewer);
            const ClientSize now{widthOf(client), heightOf(client)};
            painted = (now == fitted || now == fittedCoded) &&
                      captionOf(viewer).find(L"   ") != std::wstring::npos;
            return painted;
        },
        kPictureTimeoutMs);
    if (box) {
        const std::wstring text = messageBoxText(box);
        if (startsWith(text, L"Video decoder unavailable: "))
            GTEST_SKIP() << "no H.264 decoder here: " << toUtf8(text);
        FAIL() << "the viewer gave up: " << toUtf8(text);
    }
    const RECT client = clientRectOnScreen(viewer);
    ASSERT_TRUE(painted) << "no picture within " << kPictureTimeoutMs / 1000 << " s; title "
                         << toUtf8(captionOf(viewer)) << "; client " << widthOf(client) << " x "
                         << heightOf(client) << ", fitted " << fitted.width << " x "
                         << fitted.height << "; window " <<
        [&] {
            RECT r;
            GetWindowRect(viewer, &r);
            return std::to_string(r.left) + "," + std::to_string(r.top) + " " +
                   std::to_string(widthOf(r)) + " x " + std::to_string(heightOf(r));
        }();
    Sleep(500);  // a few more frames
    const auto image = screenshot(client, L"viewer-test-pattern");
    ASSERT_TRUE(image) << "no screenshot (needs /usr/bin/import and an X display)";
    EXPECT_GT(risingShare(*image, 2), 0.6) << "the top rows are no grey ramp";
    RECT outer;
    GetWindowRect(viewer, &outer);
    screenshot(outer, L"viewer-window");
}

}  // namespace
}  // namespace ovwin
