// A viewer window of OrvaneRemote.exe connected to a Linux orvane-host --synthetic on this
// machine, which the test script starts and names in OV_LINUX_HOST (address:port) and
// OV_LINUX_HOST_PIN. The window must fit itself to the 1920 x 1080 pattern and paint it, and
// the clipboard must follow what is copied on the host's own X display (OV_LINUX_HOST_CLIPBOARD).

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/viewer_core.hpp"
#include "app/win/app_context.hpp"
#include "app/win/ui_tests/ui_test_fixture.hpp"
#include "base/win/wide_text.hpp"
#include "clipboard/win/unicode_clipboard.hpp"
#include "media/test_pattern_source.hpp"

namespace ovwin {
namespace {

constexpr DWORD kPictureTimeoutMs = 60000;

std::wstring variable(const wchar_t* name) {
    wchar_t value[256] = {};
    const DWORD n = GetEnvironmentVariableW(name, value, 256);
    return n > 0 && n < 256 ? std::wstring(value, n) : std::wstring();
}

// The top eight rows of the pattern are a grey ramp, (8 n + x) mod 256 with the row number
// XORed into its lowest bits, broken by the white bar. Scaled down and averaged over those
// rows, a value four columns on is a few levels higher. The share of such rises among
// mid-grey columns: near 1 for the pattern, far lower for anything else.
double rampShare(const ScreenImage& image) {
    constexpr int kRampRows = 7;  // of the scaled picture: the source's first eight
    constexpr int kStep = 4;
    constexpr double kMaxRise = 14.0;
    std::vector<double> mean(size_t(image.width), 0.0);
    for (int x = 0; x < image.width; ++x) {
        for (int y = 0; y < kRampRows && y < image.height; ++y)
            mean[size_t(x)] += image.at(x, y)[1];
        mean[size_t(x)] /= kRampRows;
    }
    int grey = 0;
    int rising = 0;
    for (int x = 0; x + kStep < image.width; ++x) {
        const double a = mean[size_t(x)];
        const double b = mean[size_t(x + kStep)];
        if (a <= 30 || a >= 220 || b <= 30 || b >= 220)
            continue;
        ++grey;
        if (b - a > 0 && b - a <= kMaxRise)
            ++rising;
    }
    return grey > image.width / 4 ? double(rising) / grey : 0.0;
}

class LinuxHostUiTest : public OrvaneUiTest {};
class LinuxHostClipboardUiTest : public OrvaneUiTest {};

// The viewer showed a message box instead: a skip where Wine has no decoder, else a failure.
void viewerGaveUp(HWND box) {
    const std::wstring text = messageBoxText(box);
    if (startsWith(text, L"Video decoder unavailable: "))
        GTEST_SKIP() << "no H.264 decoder here: " << toUtf8(text);
    FAIL() << "the viewer gave up: " << toUtf8(text);
}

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
    if (box)
        return viewerGaveUp(box);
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
    // A screenshot can catch the window between two paints: a few tries, the best counts.
    double best = 0.0;
    for (int attempt = 0; attempt < 5 && best <= 0.8; ++attempt) {
        Sleep(300);
        const auto image = screenshot(client, L"viewer-test-pattern");
        ASSERT_TRUE(image) << "no screenshot (needs /usr/bin/import and an X display)";
        best = std::max(best, rampShare(*image));
    }
    EXPECT_GT(best, 0.8) << "the top rows are no grey ramp";
    RECT outer;
    GetWindowRect(viewer, &outer);
    screenshot(outer, L"viewer-window");
}

TEST_F(LinuxHostClipboardUiTest, ViewerClipboardFollowsTheHosts) {
    const std::wstring host = variable(L"OV_LINUX_HOST");
    const std::wstring pin = variable(L"OV_LINUX_HOST_PIN");
    const std::string copied = toUtf8(variable(L"OV_LINUX_HOST_CLIPBOARD"));
    if (host.empty() || pin.empty() || copied.empty())
        GTEST_SKIP() << "run by linux_host_viewer_test.sh, which starts orvane-host";
    if (OpenClipboard(nullptr)) {
        EmptyClipboard();
        CloseClipboard();
    }
    launch();
    connect(host, pin);
    HWND viewer = viewerWindow();
    ASSERT_TRUE(viewer);
    HWND box = nullptr;
    const bool followed = waitUntil(
        [&] {
            if ((box = findMessageBox(app_->id(), viewer)) != nullptr)
                return true;
            return readClipboardText(nullptr) == copied;
        },
        kPictureTimeoutMs);
    if (box)
        return viewerGaveUp(box);
    EXPECT_TRUE(followed) << "clipboard: " << readClipboardText(nullptr).value_or("(no text)")
                          << "; title " << toUtf8(captionOf(viewer));
}

}  // namespace
}  // namespace ovwin
