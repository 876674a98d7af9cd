// The windows of the program inside this test process: the main window's controls as the
// layout table places them, fonts, cue banners and Tab order, the banner's placement, and the
// DPI helpers against the system's own.

#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/app_test_support.hpp"
#include "app/host_controller.hpp"
#include "app/win/app_context.hpp"
#include "app/win/banner_notice.hpp"
#include "app/win/client_size.hpp"
#include "app/win/main_window.hpp"
#include "app/win/platform_parts.hpp"
#include "app/win/program.hpp"
#include "app/win/viewer_sound_menu.hpp"
#include "app/win/viewer_window.hpp"
#include "app/win/window_classes.hpp"
#include "app/win/window_messages.hpp"
#include "app/win/window_test_support.hpp"
#include "base/win/wide_text.hpp"
#include "session/host_test_support.hpp"
#include "view/win/window_layout.hpp"

namespace ovwin {
namespace {

// Text past 511 characters comes back cut to the buffer, and a window without text gives an empty
// string, since the buffer starts zeroed.
std::wstring textOf(HWND window) {
    wchar_t text[512] = {};
    GetWindowTextW(window, text, 512);
    return text;
}

// Controls report screen coordinates while the layout table works in the parent's client area.
// MapWindowPoints treats the RECT as two points, so both corners move: with the client origin at
// screen (8, 31), a control at (28, 51) comes back at (20, 20).
RECT rectInParent(HWND control) {
    RECT r;
    GetWindowRect(control, &r);
    MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// Handles what is already queued and returns without waiting. Tests call it after postText,
// because a posted message has no effect until it is dispatched. WM_QUIT is taken off the queue
// and dropped, so a quit from closing one test's windows cannot reach the next test.
void pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message != WM_QUIT)
            DispatchMessageW(&msg);
    }
}

// A main window and banner without a host controller: controls, painting and placement only.
class WindowsTest : public ::testing::Test {
  protected:
    // Both windows get context_ as their creation parameter, and the tests read controls and fonts
    // back from it. Neither style has WS_VISIBLE, so both start hidden. A failed assertion here
    // skips the test body, but TearDown still runs.
    void SetUp() override {
        // Runs again for each test in the same process, so it has to report success for classes
        // that are already registered.
        ASSERT_TRUE(registerWindowClasses(context_.instance));
        main_ = CreateWindowExW(0, kMainWindowClass, kProgramTitle,
                                WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, 0, 0, 800, 400, nullptr,
                                nullptr, context_.instance, &context_);
        ASSERT_TRUE(main_);
        // The banner has no parent or owner, so it must be destroyed on its own. Its 10 by 10 size
        // does not matter, because showing it is expected to apply bannerRect.
        context_.banner = CreateWindowExW(WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW | WS_EX_TOPMOST,
                                          kBannerWindowClass, L"Orvane", WS_POPUP, 0, 0, 10, 10,
                                          nullptr, nullptr, context_.instance, &context_);
        ASSERT_TRUE(context_.banner);
        // Expected positions use the DPI the window really got, so the tests also hold on a scaled
        // display.
        dpi_ = windowDpi(main_);
    }
    void TearDown() override {
        // Either handle is null when SetUp stopped early. The windows go here, while context_,
        // which they were given a pointer to, is still alive.
        if (context_.banner)
            DestroyWindow(context_.banner);
        if (main_)
            DestroyWindow(main_);
        pump();
    }

    std::vector<HWND> children(HWND parent) {
        std::vector<HWND> list;
        // Walks the direct children in Z order. Callers match index i with row i of a layout
        // table, which works as long as siblings keep the order in which they were created.
        for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
            list.push_back(c);
        return list;
    }

    // Every control of the main window at its place and with its font for dpi.
    void expectControlsAt(int dpi) {
        const auto items = ov::mainWindowControls();
        const std::vector<HWND> controls = children(main_);
        // Guards the indexing below. A failed ASSERT leaves only this helper and not the calling
        // test, so a caller that indexes the controls itself must check the count again.
        ASSERT_EQ(controls.size(), items.size());
        for (size_t i = 0; i < items.size(); ++i) {
            const ov::PixelRect want = ov::scaledRect(items[i], dpi);
            const RECT got = rectInParent(controls[i]);
            EXPECT_EQ(got.left, want.x) << dpi << " control " << i;
            EXPECT_EQ(got.top, want.y) << dpi << " control " << i;
            EXPECT_EQ(got.right - got.left, want.width) << dpi << " control " << i;
            EXPECT_EQ(got.bottom - got.top, want.height) << dpi << " control " << i;
            EXPECT_EQ(GetDlgCtrlID(controls[i]), items[i].id) << i;
            // WM_GETFONT returns the handle the control was last given. Comparing handles rather
            // than font properties also catches a control still holding a font from before a DPI
            // change.
            const auto font = reinterpret_cast<HFONT>(SendMessageW(controls[i], WM_GETFONT, 0, 0));
            EXPECT_EQ(font, context_.fonts.get(items[i].font)) << dpi << " control " << i;
        }
    }

    AppContext context_{GetModuleHandleW(nullptr)};
    HWND main_ = nullptr;
    int dpi_ = ov::kBaseDpi;
};

TEST_F(WindowsTest, ControlsSitWhereTheLayoutPutsThem) {
    expectControlsAt(dpi_);
    const std::vector<HWND> controls = children(main_);
    // Needed before controls[7] below, because a failure inside expectControlsAt does not end this
    // test.
    ASSERT_EQ(controls.size(), ov::mainWindowControls().size());
    EXPECT_EQ(textOf(context_.controls.idLabel), L"\u2026");
    EXPECT_EQ(textOf(context_.controls.statusLabel), L"Starting\u2026");
    // The caption is stored with a doubled ampersand, which a button draws as one. A single one
    // would be taken as a keyboard mnemonic prefix and not be drawn.
    EXPECT_EQ(textOf(controls[7]), L"Allow control of mouse && keyboard");
}

TEST_F(WindowsTest, ControlStylesFollowTheirKind) {
    const auto style = [](HWND w) { return GetWindowLongW(w, GWL_STYLE); };
    const auto exStyle = [](HWND w) { return GetWindowLongW(w, GWL_EXSTYLE); };
    HWND connect = GetDlgItem(main_, ov::kConnectId);
    // The low four bits hold the button type as a number, not as flags. BS_DEFPUSHBUTTON is 1 and
    // BS_AUTOCHECKBOX is 3, so testing a bit would take a check box for a default button; the
    // masked value has to be compared whole.
    EXPECT_EQ(style(connect) & 0xF, BS_DEFPUSHBUTTON);
    EXPECT_TRUE(style(connect) & WS_TABSTOP);
    EXPECT_EQ(style(context_.controls.allowControl) & 0xF, BS_AUTOCHECKBOX);
    EXPECT_EQ(style(context_.controls.shareClipboard) & 0xF, BS_AUTOCHECKBOX);
    // ES_NUMBER lets only digits be typed. That suits the PIN, but the partner field must also
    // take letters, as in its cue ABCDE-FGHJK.
    EXPECT_TRUE(style(context_.controls.pinField) & ES_NUMBER);
    EXPECT_FALSE(style(context_.controls.partnerField) & ES_NUMBER);
    for (HWND field : {context_.controls.partnerField, context_.controls.pinField}) {
        EXPECT_TRUE(style(field) & ES_AUTOHSCROLL);
        EXPECT_TRUE(exStyle(field) & WS_EX_CLIENTEDGE);
    }
}

TEST_F(WindowsTest, TabVisitsButtonsAndFieldsInCreationOrder) {
    const int order[] = {ov::kCopyId,           ov::kNewPinId,     ov::kAllowControlId,
                         ov::kShareClipboardId, ov::kShareAudioId, ov::kPartnerFieldId,
                         ov::kPinFieldId,       ov::kConnectId};
    HWND at = GetDlgItem(main_, ov::kCopyId);
    // Starting on Copy, step 1 must reach order[1], the new PIN button, and step 8 wraps to
    // order[0], Copy again. GetNextDlgTabItem passes over disabled and hidden controls and those
    // without WS_TABSTOP, so a label that became a tab stop would shift the sequence.
    for (size_t i = 1; i <= std::size(order); ++i) {
        at = GetNextDlgTabItem(main_, at, FALSE);
        EXPECT_EQ(GetDlgCtrlID(at), order[i % std::size(order)]) << i;
    }
}

TEST_F(WindowsTest, FieldsShowTheirCueBanners) {
    wchar_t cue[64] = {};
    // Only the version 6 edit control answers this message, and an older one returns 0. The first
    // query therefore decides whether to skip, and the second must succeed.
    if (SendMessageW(context_.controls.partnerField, EM_GETCUEBANNER, WPARAM(cue), 64) == 0)
        GTEST_SKIP() << "no cue banners without Common Controls 6";
    EXPECT_STREQ(cue, L"ABCDE-FGHJK");
    ASSERT_TRUE(SendMessageW(context_.controls.pinField, EM_GETCUEBANNER, WPARAM(cue), 64));
    EXPECT_STREQ(cue, L"6-digit PIN");
}

TEST_F(WindowsTest, FontsAreSegoeUiAtTheirPointSizes) {
    const struct {
        ov::FontRole role;
        int points;
        LONG weight;
    } fonts[] = {{ov::FontRole::Normal, 10, FW_NORMAL},
                 {ov::FontRole::Heading, 11, FW_SEMIBOLD},
                 {ov::FontRole::Big, 22, FW_SEMIBOLD}};
    for (const auto& f : fonts) {
        LOGFONTW lf{};
        ASSERT_EQ(GetObjectW(context_.fonts.get(f.role), sizeof(lf), &lf), int(sizeof(lf)));
        // GetObjectW returns the face that was asked for, not the one GDI maps it to, so this
        // holds even where Segoe UI is not installed.
        EXPECT_STREQ(lf.lfFaceName, L"Segoe UI");
        // A negative height asks for the character height without internal leading, which is what
        // a point size means. At 96 DPI, 10, 11 and 22 points give -13, -15 and -29.
        EXPECT_EQ(lf.lfHeight, -MulDiv(f.points, dpi_, 72));
        EXPECT_EQ(lf.lfWeight, f.weight);
        EXPECT_EQ(lf.lfQuality, CLEARTYPE_QUALITY);
        EXPECT_EQ(lf.lfCharSet, DEFAULT_CHARSET);
    }
}

TEST_F(WindowsTest, StatusMessagesReplaceTheStatusLabel) {
    ASSERT_TRUE(postText(main_, WM_APP_STATUS, 0, "Ready: waiting for a connection"));
    pump();
    EXPECT_EQ(textOf(context_.controls.statusLabel), L"Ready: waiting for a connection");
}

TEST_F(WindowsTest, BannerShowsCentredAtTheTopAndHidesAgain) {
    EXPECT_FALSE(IsWindowVisible(context_.banner));
    // The main window takes the request, with wParam 1 to show the banner and 0 to hide it.
    // SendMessageW to a window of the same thread returns after the handler has run, so no pump is
    // needed.
    SendMessageW(main_, WM_APP_BANNER, 1, 0);
    EXPECT_TRUE(IsWindowVisible(context_.banner));
    RECT work;
    // The work area leaves out the taskbar, so a bar docked at the top pushes the banner below it.
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    RECT at;
    GetWindowRect(context_.banner, &at);
    const ov::PixelRect want = ov::bannerRect(work.left, work.top, work.right, dpi_);
    EXPECT_EQ(at.left, want.x);
    EXPECT_EQ(at.top, want.y);
    EXPECT_EQ(at.right - at.left, want.width);
    EXPECT_EQ(at.bottom - at.top, want.height);
    EXPECT_TRUE(GetWindowLongW(context_.banner, GWL_EXSTYLE) & WS_EX_TOPMOST);
    EXPECT_NE(GetForegroundWindow(), context_.banner);  // it never takes the focus

    const std::vector<HWND> controls = children(context_.banner);
    ASSERT_EQ(controls.size(), 2u);
    EXPECT_EQ(textOf(controls[0]), L"\u25CF Your screen is being controlled remotely");
    // On a text label this style centres the single line vertically.
    EXPECT_TRUE(GetWindowLongW(controls[0], GWL_STYLE) & SS_CENTERIMAGE);
    EXPECT_EQ(textOf(controls[1]), L"Disconnect");
    EXPECT_EQ(GetDlgCtrlID(controls[1]), ov::kDisconnectId);

    SendMessageW(main_, WM_APP_BANNER, 0, 0);
    EXPECT_FALSE(IsWindowVisible(context_.banner));
}

TEST_F(WindowsTest, BannerLabelIsWhiteOnRed) {
    const std::vector<HWND> controls = children(context_.banner);
    ASSERT_EQ(controls.size(), 2u);
    HDC dc = GetDC(controls[0]);
    // Plays the part of the label asking its parent for colours. The handler sets the text and
    // background colours on the device context and returns the brush for the rest of the area, so
    // the same context is read back afterwards.
    const auto brush = reinterpret_cast<HBRUSH>(
        SendMessageW(context_.banner, WM_CTLCOLORSTATIC, WPARAM(dc), LPARAM(controls[0])));
    EXPECT_EQ(GetTextColor(dc), RGB(255, 255, 255));
    EXPECT_EQ(GetBkColor(dc), kBannerColour);
    LOGBRUSH lb{};
    ASSERT_TRUE(GetObjectW(brush, sizeof(lb), &lb));
    // The brush must match the background colour set for the text, or the words would stand in a
    // box of another shade.
    EXPECT_EQ(lb.lbColor, kBannerColour);
    // Made once and kept.
    EXPECT_EQ(SendMessageW(context_.banner, WM_CTLCOLORSTATIC, WPARAM(dc), LPARAM(controls[0])),
              LRESULT(brush));
    ReleaseDC(controls[0], dc);
}

// A file that arrived: the banner's label says what and where until its timer ends, then it
// says again that the screen is controlled; the status label keeps it.
TEST_F(WindowsTest, ArrivedFileShowsInTheBannerForAWhile) {
    SendMessageW(main_, WM_APP_BANNER, 1, 0);
    const std::vector<HWND> controls = children(context_.banner);
    ASSERT_EQ(controls.size(), 2u);
    // Kept so that the text after the timer can be compared with what stood there before the file
    // arrived.
    const std::wstring label = textOf(controls[0]);
    const char* arrival = "Received report (1).pdf in C:\\Users\\u\\Downloads";
    ASSERT_TRUE(postText(main_, WM_APP_FILE_ARRIVED, 0, arrival));
    pump();
    EXPECT_EQ(textOf(controls[0]), toWide(arrival));
    EXPECT_EQ(textOf(context_.controls.statusLabel), toWide(arrival));
    EXPECT_NE(GetWindowLongW(controls[0], GWL_STYLE) & SS_ENDELLIPSIS, 0);  // a long folder
    // Sending the timer message by hand ends the notice at once, without waiting for the real
    // interval.
    SendMessageW(context_.banner, WM_TIMER, kBannerNoticeTimer, 0);
    EXPECT_EQ(textOf(controls[0]), label);
    EXPECT_EQ(textOf(context_.controls.statusLabel), toWide(arrival));
    SendMessageW(main_, WM_APP_BANNER, 0, 0);
}

// Moving the window to a 144 DPI display and back: the system's suggested rectangle is
// taken, the fonts are remade at the new size, every control of the window and the banner
// moves to its place at that DPI, and the banner's size and the divider follow.
TEST_F(WindowsTest, DpiChangeTakesTheSuggestedRectangleAndLaysEverythingOutAnew) {
    SendMessageW(main_, WM_APP_BANNER, 1, 0);
    // Two changes in a row show that the second starts from what the first left behind, not just
    // from the state after creation.
    for (const int dpi : {144, 96}) {
        RECT outer;
        GetWindowRect(main_, &outer);
        // Shifted by 10 and 20 so that taking only the suggested size would fail. The size is 1200
        // by 600 at 144 DPI and 800 by 400 at 96.
        const RECT suggested{outer.left + 10, outer.top + 20,
                             outer.left + 10 + ov::scaleForDpi(800, dpi),
                             outer.top + 20 + ov::scaleForDpi(400, dpi)};
        // Used only as a value to compare with, never to draw or measure.
        const HFONT before = context_.fonts.normal();
        // The horizontal DPI goes in the low word and the vertical one in the high word. The
        // rectangle is passed as a pointer to a local, so the message is sent, not posted.
        SendMessageW(main_, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), LPARAM(&suggested));
        pump();
        GetWindowRect(main_, &outer);
        EXPECT_TRUE(EqualRect(&outer, &suggested)) << dpi;
        EXPECT_EQ(context_.dpi, dpi);
        EXPECT_NE(context_.fonts.normal(), before) << "fonts not remade";

        expectControlsAt(dpi);
        LOGFONTW normal{};
        ASSERT_TRUE(GetObjectW(context_.fonts.normal(), sizeof normal, &normal));
        // Ten points come to -20 at 144 DPI and -13 at 96.
        EXPECT_EQ(normal.lfHeight, ov::fontHeightForDpi(10, dpi));

        const std::vector<HWND> bannerParts = children(context_.banner);
        ASSERT_EQ(bannerParts.size(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            const ov::PixelRect want = ov::scaledRect(ov::bannerControls()[i], dpi);
            const RECT got = rectInParent(bannerParts[i]);
            EXPECT_EQ(got.right - got.left, want.width) << dpi << " banner part " << i;
            // Both banner parts must hold the remade normal font, since the earlier handle no
            // longer matches the one in context_.
            EXPECT_EQ(SendMessageW(bannerParts[i], WM_GETFONT, 0, 0),
                      LRESULT(context_.fonts.normal()));
        }
        RECT work{};
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
        RECT banner;
        GetWindowRect(context_.banner, &banner);
        const ov::PixelRect want = ov::bannerRect(work.left, work.top, work.right, dpi);
        EXPECT_EQ(banner.right - banner.left, want.width) << dpi;
        EXPECT_EQ(banner.bottom - banner.top, want.height) << dpi;
    }
}

TEST_F(WindowsTest, CopyPutsTextOnTheClipboard) {
    // The clipboard is shared by the whole desktop, so failing to get it says nothing about this
    // code and the test is skipped.
    if (!copyToClipboard(main_, L"ABCDE-FGHJK"))
        GTEST_SKIP() << "the clipboard is held by another program";
    ASSERT_TRUE(OpenClipboard(main_));
    // The handle stays the clipboard's property. It may be locked and read while the clipboard is
    // open, but must not be freed.
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    ASSERT_TRUE(data);
    EXPECT_STREQ(static_cast<const wchar_t*>(GlobalLock(data)), L"ABCDE-FGHJK");
    GlobalUnlock(data);
    CloseClipboard();
}

TEST(WindowClasses, AllThreeUseTheArrowAndNoMenu) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    ASSERT_TRUE(registerWindowClasses(instance));
    for (const wchar_t* name : {kMainWindowClass, kViewerWindowClass, kBannerWindowClass}) {
        // GetClassInfoExW needs the structure's size filled in beforehand.
        WNDCLASSEXW wc{sizeof(wc)};
        ASSERT_TRUE(GetClassInfoExW(instance, name, &wc));
        EXPECT_EQ(wc.style, 0u);
        EXPECT_EQ(wc.lpszMenuName, nullptr);
        EXPECT_TRUE(wc.hCursor);
        // Only the banner has a background brush. For the other two the system erases nothing, so
        // whatever they do not paint keeps its old pixels.
        EXPECT_EQ(wc.hbrBackground != nullptr, std::wstring(name) == kBannerWindowClass);
    }
}

TEST(DpiScale, MatchesMulDiv) {
    // MulDiv rounds halves away from zero, so at 144 DPI 1 becomes 2 and -3 becomes -5. The value
    // 1 << 24 at 288 DPI has a product beyond 32 bits, so the intermediate result must be wider
    // than int.
    const int values[] = {0, 1, 2, 3, 7, 24, 44, 300, 776, -1, -3, -776, 0x7FFF, 1 << 24};
    const int dpis[] = {96, 120, 144, 168, 192, 240, 288, 1, -96};
    for (int v : values) {
        for (int d : dpis)
            EXPECT_EQ(ov::mulDiv(v, d, 96), MulDiv(v, d, 96)) << v << " " << d;
    }
    // The quotient is 2^31, one more than an int can hold, and MulDiv reports that as -1. The next
    // line lands on -2^31, the very edge of the range.
    EXPECT_EQ(ov::mulDiv(0x40000000, 4, 2), MulDiv(0x40000000, 4, 2));
    EXPECT_EQ(ov::mulDiv(-0x40000000, 4, 2), MulDiv(-0x40000000, 4, 2));
    // Division by zero must return what MulDiv returns, -1, instead of trapping.
    EXPECT_EQ(ov::mulDiv(5, 1, 0), MulDiv(5, 1, 0));
    EXPECT_EQ(ov::fontHeightForDpi(10, 144), -MulDiv(10, 144, 72));
}

TEST(DpiAwareness, AFailedRequestIsNotFatal) {
    // Wine refuses per-monitor v2 with ERROR_INVALID_PARAMETER; Windows 10 grants it unless
    // the manifest has already set it. Either way the call returns and the program goes on.
    if (!enablePerMonitorDpiAwareness()) {
        // Read straight after the failed call, before another API call can replace the code.
        const DWORD error = GetLastError();
        EXPECT_TRUE(error == ERROR_INVALID_PARAMETER || error == ERROR_ACCESS_DENIED) << error;
    }
    // Without a window to ask, the helper falls back to the unscaled 96.
    EXPECT_EQ(windowDpi(nullptr), 96);
}

}  // namespace
}  // namespace ovwin

namespace ovwin {
namespace {

TEST(ClientSize, WindowsGetExactlyTheClientAreaAsked) {
    const struct {
        DWORD style;
        int width;
        int height;
    } cases[] = {{WS_OVERLAPPEDWINDOW, 1728, 972},
                 {WS_OVERLAPPEDWINDOW, 640, 360},
                 {WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, 776, 330}};
    for (const auto& c : cases) {
        // The starting size differs from each case, so leaving the window as it was cannot pass.
        HWND window = CreateWindowExW(0, L"STATIC", L"", c.style, 0, 0, 1280, 760, nullptr, nullptr,
                                      nullptr, nullptr);
        ASSERT_TRUE(window);
        // The size names the client area, but the point names the outer top left corner. The frame
        // has to be added around the size without moving that corner.
        setClientSize(window, c.width, c.height, POINT{20, 20});
        RECT client;
        GetClientRect(window, &client);
        RECT outer;
        GetWindowRect(window, &outer);
        // A client rectangle starts at 0, 0, so its right and bottom are the width and height.
        EXPECT_EQ(client.right, c.width) << "outer " << outer.right - outer.left;
        EXPECT_EQ(client.bottom, c.height);
        EXPECT_EQ(outer.left, 20);
        EXPECT_EQ(outer.top, 20);
        DestroyWindow(window);
    }
}

}  // namespace
}  // namespace ovwin

namespace ovwin {
namespace {

// The tests get only success or failure from openViewerWindow, so they look the window up by class
// on this thread. Each test closes its viewer, which keeps the next lookup from finding an old
// one.
HWND findViewerWindow() {
    return test::findThreadWindow(kViewerWindowClass);
}

// The viewer window's system menu carries "Mute sound", which the window command toggles
// (checked while muted).
TEST(ViewerWindow, MuteSoundIsInTheSystemMenuAndToggles) {
    AppContext context{GetModuleHandleW(nullptr)};
    ASSERT_TRUE(registerWindowClasses(context.instance));
    // There is no main window in this test, so the fonts are made by hand before the viewer opens.
    context.fonts.create(96);
    ASSERT_TRUE(openViewerWindow(context, "127.0.0.1:9", "123456"));
    HWND viewer = findViewerWindow();
    ASSERT_TRUE(viewer);
    // FALSE returns the menu this window uses. TRUE would reset it to the default and lose the
    // added item.
    HMENU menu = GetSystemMenu(viewer, FALSE);
    ASSERT_TRUE(menu);
    wchar_t text[32] = {};
    // A length of 0 means the item is missing. This must be settled first, because GetMenuState
    // returns -1 for a missing item and its checked bit would then look set.
    ASSERT_GT(GetMenuStringW(menu, kMuteSoundCommand, text, 32, MF_BYCOMMAND), 0);
    EXPECT_STREQ(text, kMuteSoundText);
    auto checked = [&] {
        return (GetMenuState(menu, kMuteSoundCommand, MF_BYCOMMAND) & MF_CHECKED) != 0;
    };
    EXPECT_FALSE(checked());
    SendMessageW(viewer, WM_SYSCOMMAND, kMuteSoundCommand, 0);
    EXPECT_TRUE(checked());
    SendMessageW(viewer, WM_SYSCOMMAND, kMuteSoundCommand, 0);
    EXPECT_FALSE(checked());
    SendMessageW(viewer, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(viewer));
    pump();
}

// A viewer window aimed at a port where nothing answers: its title, its size before the first
// picture, the statistics line in the title, and a prompt close.
TEST(ViewerWindow, TitleCarriesTheTargetAndTheStatisticsLine) {
    AppContext context{GetModuleHandleW(nullptr)};
    ASSERT_TRUE(registerWindowClasses(context.instance));
    context.fonts.create(96);
    ASSERT_TRUE(openViewerWindow(context, "127.0.0.1:9", "123456"));
    HWND viewer = findViewerWindow();
    ASSERT_TRUE(viewer);
    EXPECT_EQ(textOf(viewer), L"Orvane Remote \u2014 127.0.0.1:9");
    RECT outer;
    GetWindowRect(viewer, &outer);
    // These constants are the outer size with the frame, not the picture area.
    EXPECT_EQ(outer.right - outer.left, kViewerWidth);
    EXPECT_EQ(outer.bottom - outer.top, kViewerHeight);
    // The style combines several bits, so the masked value is compared whole; a nonzero test would
    // pass with just one of them.
    EXPECT_EQ(GetWindowLongW(viewer, GWL_STYLE) & WS_OVERLAPPEDWINDOW, WS_OVERLAPPEDWINDOW);

    ASSERT_TRUE(postText(viewer, WM_APP_VIEWER, WPARAM(ViewerNotice::Stats), "60 fps  9.4 Mbps"));
    // Posted after the statistics, so the title check below also shows that a log notice leaves
    // the title alone.
    ASSERT_TRUE(postText(viewer, WM_APP_VIEWER, WPARAM(ViewerNotice::Log), "Path: direct"));
    pump();
    EXPECT_EQ(textOf(viewer), L"Orvane Remote \u2014 127.0.0.1:9   60 fps  9.4 Mbps");

    // Closing stops the session and the decode thread; nothing of it is left.
    SendMessageW(viewer, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(viewer));
    pump();
}

}  // namespace
}  // namespace ovwin

namespace ovwin {
namespace {

TEST_F(WindowsTest, TheEndOfASessionDoesNotHideWhyItEnded) {
    const auto show = [&](const char* text) {
        ASSERT_TRUE(postText(main_, WM_APP_STATUS, 0, text));
        pump();
    };
    const char* offline =
        "Offline: cannot reach signaling server (error 12007) (LAN/IP still works)";
    show(offline);
    show("Being controlled (direct 127.0.0.1:50000)");
    // The reason has to outlive both messages that follow: the plain end of the session and the
    // repeated offline text, which equals the one shown before the session began.
    show("Screen capture failed: DuplicateOutput failed (0x80004001)");
    show("Session ended: waiting for a connection");
    show(offline);  // a signaling retry with nothing new to say
    EXPECT_EQ(textOf(context_.controls.statusLabel),
              L"Screen capture failed: DuplicateOutput failed (0x80004001)");
    show("Ready: waiting for a connection");  // news: the host went online
    EXPECT_EQ(textOf(context_.controls.statusLabel), L"Ready: waiting for a connection");
    show("Being controlled (direct 127.0.0.1:50002)");
    show("Screen capture failed: DuplicateOutput failed (0x80004001)");
    show("Offline: signaling closed (1006) (LAN/IP still works)");  // news: it went offline
    EXPECT_EQ(textOf(context_.controls.statusLabel),
              L"Offline: signaling closed (1006) (LAN/IP still works)");
    // No failure comes between this start and the end, so a reason kept from an earlier session
    // must not hide the ordinary text.
    show("Being controlled (direct 127.0.0.1:50001)");
    show("Session ended: waiting for a connection");  // an ordinary end shows as such
    EXPECT_EQ(textOf(context_.controls.statusLabel), L"Session ended: waiting for a connection");
}

// Pumps this thread's messages until pred holds or the generous limit passes.
template <class Pred>
bool pumpUntil(Pred pred) {
    const auto end = std::chrono::steady_clock::now() + apptest::kWait;
    // The condition is tested before the clock, so one that already holds returns at once, and one
    // met during the last pass still counts.
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        pump();
        // Gives the host's own threads time to work between passes instead of spinning.
        Sleep(10);
    }
    return true;
}

// The banner of a real host side (a still scripted screen, LAN only) with the program's own
// notices: shown while a client is admitted, and its "Disconnect" ends that client's session.
TEST_F(WindowsTest, BannerDisconnectEndsTheSessionAndHidesTheBanner) {
    // The clock, screen and encoder are declared before the host that uses them, so they are
    // destroyed after it.
    apptest::PassClock clock;
    apptest::ScriptedScreen screen{clock};
    apptest::RecordingEncoder encoder;
    HostController host(apptest::lanHostConfig(ov::test::kTestPin),
                        apptest::scriptedHostPlatform(screen, encoder, clock),
                        hostNotices(context_));
    // Links the windows to this host, so that the banner's button has a session to end.
    context_.controller = &host;
    host.start();

    ov::test::ScriptedClient client(host.localPort());
    ASSERT_TRUE(client.handshake());
    const std::optional<ov::Packet> admitted = client.auth(ov::test::kTestPin, 1);
    ASSERT_TRUE(admitted && admitted->accepted);
    ASSERT_TRUE(pumpUntil([&] { return IsWindowVisible(context_.banner) != FALSE; }));
    // rfind with position 0 matches only at the start, making this a prefix test; the rest of the
    // text depends on the connection.
    EXPECT_EQ(textOf(context_.controls.statusLabel).rfind(L"Being controlled (", 0), 0u);

    // BM_CLICK acts as a real press, so the banner gets the button's usual command notification.
    SendMessageW(GetDlgItem(context_.banner, ov::kDisconnectId), BM_CLICK, 0, 0);
    EXPECT_TRUE(client.nextPacket(ov::PacketType::Bye)) << "the client was not told";
    EXPECT_TRUE(pumpUntil([&] { return IsWindowVisible(context_.banner) == FALSE; }));
    EXPECT_TRUE(pumpUntil([&] {
        return textOf(context_.controls.statusLabel) == L"Session ended: waiting for a connection";
    }));
    // Cleared while the host still exists, because TearDown destroys the windows after this local
    // is gone.
    context_.controller = nullptr;
}

}  // namespace
}  // namespace ovwin
