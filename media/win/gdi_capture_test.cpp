// GDI capture of the real screen: a window of known colours is put on the screen and the
// captured pixels must show it where it is (under Wine the Xvfb screen, through winex11).

#include "media/win/gdi_capture.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <functional>

#include "media/output_size.hpp"
#include "media/win/display_outputs.hpp"

namespace ovwin {
namespace {

constexpr int kLeft = 120, kTop = 90;
constexpr int kWidth = 256, kHeight = 128;
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlue = RGB(0, 0, 255);

LRESULT CALLBACK paintHalves(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message != WM_PAINT)
        return DefWindowProcW(window, message, w, l);
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    const auto left = COLORREF(GetWindowLongPtrW(window, GWLP_USERDATA));
    HBRUSH a = CreateSolidBrush(left);
    HBRUSH b = CreateSolidBrush(kWhite);
    const RECT l1{0, 0, kWidth / 2, kHeight};
    const RECT r1{kWidth / 2, 0, kWidth, kHeight};
    FillRect(dc, &l1, a);
    FillRect(dc, &r1, b);
    DeleteObject(a);
    DeleteObject(b);
    EndPaint(window, &ps);
    return 0;
}

// A topmost borderless window at a fixed place: left half in a colour of the test's choice,
// right half white.
class PatchWindow {
  public:
    explicit PatchWindow(COLORREF left) {
        WNDCLASSW c{};
        c.lpfnWndProc = paintHalves;
        c.hInstance = GetModuleHandleW(nullptr);
        c.lpszClassName = L"OvGdiCaptureTestPatch";
        RegisterClassW(&c);  // a second registration fails harmlessly
        window_ =
            CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, c.lpszClassName, L"patch", WS_POPUP,
                            kLeft, kTop, kWidth, kHeight, nullptr, nullptr, c.hInstance, nullptr);
        setLeft(left);
        ShowWindow(window_, SW_SHOWNOACTIVATE);
        UpdateWindow(window_);
        pump();
    }
    ~PatchWindow() { DestroyWindow(window_); }
    void setLeft(COLORREF left) {
        SetWindowLongPtrW(window_, GWLP_USERDATA, LONG_PTR(left));
        InvalidateRect(window_, nullptr, FALSE);
        UpdateWindow(window_);
        pump();
    }
    static void pump() {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&m);
    }
    HWND handle() const { return window_; }

  private:
    HWND window_ = nullptr;
};

COLORREF pixelAt(const ov::BgraImage& image, int x, int y) {
    const uint8_t* p = image.pixels + size_t(y) * image.pitch + size_t(x) * 4;
    return RGB(p[2], p[1], p[0]);
}

// Reads until the captured picture shows what wanted says, within a generous bound (a loaded
// machine, Wine flushing its window surfaces to X).
bool waitForPicture(GdiCapture& capture, const std::function<bool(const ov::BgraImage&)>& wanted,
                    ov::RawFrame& frame) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        PatchWindow::pump();
        if (capture.acquire(ov::kAcquireTimeoutMs, frame) && wanted(capture.lastImage()))
            return true;
    }
    return false;
}

TEST(GdiCapture, CopiesTheScreenWhereAWindowShowsKnownColours) {
    const ov::DisplayAreas displays = attachedDisplays(listDisplayOutputs());
    ASSERT_FALSE(displays.empty());
    const ov::DisplayArea& primary = displays[0];
    ASSERT_GE(primary.width, kLeft + kWidth);
    ASSERT_GE(primary.height, kTop + kHeight);

    PatchWindow patch(kRed);
    GdiCapture capture(ov::kMaxCaptureWidth);
    EXPECT_EQ(capture.width(),
              ov::outputSize(primary.width, primary.height, ov::kMaxCaptureWidth).width);
    const int x0 = kLeft - primary.x, y0 = kTop - primary.y;
    const auto shows = [&](COLORREF left) {
        return [=](const ov::BgraImage& image) {
            return pixelAt(image, x0 + 8, y0 + 8) == left &&
                   pixelAt(image, x0 + kWidth / 2 - 1, y0 + kHeight - 1) == left &&
                   pixelAt(image, x0 + kWidth / 2, y0 + 4) == kWhite &&
                   pixelAt(image, x0 + kWidth - 1, y0 + kHeight / 2) == kWhite;
        };
    };
    ov::RawFrame frame;
    ASSERT_TRUE(waitForPicture(capture, shows(kRed), frame)) << "the red half never showed";
    EXPECT_EQ(frame.width, capture.width());
    EXPECT_EQ(frame.data.size(), ov::RawFrame::byteSize(frame.width, frame.height));
    // The NV12 picture carries the same: red's BT.601 luma where the window's red half is.
    if (frame.width == primary.width) {
        EXPECT_NEAR(frame.luma()[size_t(y0 + 20) * size_t(frame.width) + size_t(x0 + 20)], 63, 2);
    }

    // A change on the screen is picked up by a later read.
    patch.setLeft(kBlue);
    EXPECT_TRUE(waitForPicture(capture, shows(kBlue), frame)) << "the blue half never showed";
}

TEST(GdiCapture, SelectingADisplayThatDoesNotExistChangesNothing) {
    GdiCapture capture(ov::kMaxCaptureWidth);
    const size_t count = capture.displays().size();
    ASSERT_GE(count, 1u);
    EXPECT_FALSE(capture.selectDisplay(uint32_t(count)));
    EXPECT_FALSE(capture.selectDisplay(0xFFFFFFFFu));
    EXPECT_TRUE(capture.selectDisplay(0));
    EXPECT_EQ(capture.currentDisplay(), 0u);
    // Choosing the display already captured does not break the picture's chain.
    ov::RawFrame frame;
    for (int i = 0; i < 10; ++i)
        capture.acquire(ov::kAcquireTimeoutMs, frame);
    EXPECT_FALSE(capture.takeKeyframeWish());
}

}  // namespace
}  // namespace ovwin
