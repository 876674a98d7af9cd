// OrvaneRemote.exe as its user sees it: the main window with the host ID and PIN, its
// controls where the layout puts them, "New PIN", "Copy", the banner, the debugger lines.

#include <string>
#include <vector>

#include "app/win/app_context.hpp"
#include "app/win/ui_tests/ui_test_fixture.hpp"
#include "app/win/wide_text.hpp"
#include "app/window_layout.hpp"

namespace ovwin {
namespace {

class MainWindowUiTest : public OrvaneUiTest {
  protected:
    std::vector<HWND> children() const {
        std::vector<HWND> list;
        for (HWND c = GetWindow(main_, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
            list.push_back(c);
        return list;
    }

    // Every control at its place for the window's DPI, in creation order.
    void expectLayout() {
        const int at = dpi();
        const auto specs = ov::mainWindowControls();
        const std::vector<HWND> controls = children();
        ASSERT_EQ(controls.size(), specs.size());
        for (size_t i = 0; i < specs.size(); ++i) {
            const ov::PixelRect want = ov::scaledRect(specs[i], at);
            const RECT got = rectInParent(controls[i]);
            EXPECT_EQ(GetDlgCtrlID(controls[i]), specs[i].id) << "control " << i + 1;
            EXPECT_EQ(got.left, want.x) << "control " << i + 1;
            EXPECT_EQ(got.top, want.y) << "control " << i + 1;
            EXPECT_EQ(widthOf(got), want.width) << "control " << i + 1;
            EXPECT_EQ(heightOf(got), want.height) << "control " << i + 1;
        }
        RECT client;
        GetClientRect(main_, &client);
        EXPECT_EQ(widthOf(client), ov::scaleForDpi(ov::kMainClientWidth, at));
        EXPECT_EQ(heightOf(client), ov::scaleForDpi(ov::kMainClientHeight, at));
    }
};

TEST_F(MainWindowUiTest, StartUpShowsTheHostIdAndAPin) {
    writeSettings(std::nullopt);
    launch();
    EXPECT_EQ(captionOf(main_), L"Orvane Remote");
    const LONG style = GetWindowLongW(main_, GWL_STYLE);
    EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_THICKFRAME | WS_MAXIMIZEBOX),
              WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX);
    EXPECT_TRUE(isDisplayHostId(textOf(control(ov::kIdLabelId))))
        << toUtf8(textOf(control(ov::kIdLabelId)));
    EXPECT_TRUE(isSixDigitPin(textOf(control(ov::kPinLabelId))))
        << toUtf8(textOf(control(ov::kPinLabelId)));
    EXPECT_EQ(SendMessageW(control(ov::kAllowControlId), BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_EQ(textOf(control(ov::kPartnerFieldId)), L"");

    // The built-in server names no real host, so the host reports itself offline.
    const std::wstring shown = settledStatus();
    EXPECT_EQ(shown.rfind(L"Offline: ", 0), 0u) << toUtf8(shown);
    EXPECT_NE(shown.find(L" (LAN/IP still works)"), std::wstring::npos) << toUtf8(shown);

    HWND banner = findTopWindow(app_->id(), kBannerWindowClass);
    ASSERT_TRUE(banner);
    EXPECT_FALSE(IsWindowVisible(banner));
    EXPECT_EQ(captionOf(banner), L"Orvane");
    const LONG bannerEx = GetWindowLongW(banner, GWL_EXSTYLE);
    EXPECT_EQ(bannerEx & (WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW | WS_EX_TOPMOST),
              WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW | WS_EX_TOPMOST);

    app_->waitIdle();
    RECT outer;
    GetWindowRect(main_, &outer);
    const auto shot = screenshot(outer, L"main-window-" + std::to_wstring(dpi()) + L"dpi");
    if (!shot)
        ADD_FAILURE() << "no screenshot (needs /usr/bin/import and an X display)";
}

TEST_F(MainWindowUiTest, ControlsSitAtTheirPlacesAt96Dpi) {
    launch();
    if (dpi() != ov::kBaseDpi)
        GTEST_SKIP() << "the display runs at " << dpi() << " DPI";
    expectLayout();
}

// Wine takes the display's DPI from the registry when a program starts; the test sets it for
// this one program and puts it back at once. It runs alone, so no other program sees it.
TEST_F(MainWindowUiTest, Dpi144ScalesEveryControl) {
    writeSettings(std::nullopt);
    HKEY desktop = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0,
                            KEY_QUERY_VALUE | KEY_SET_VALUE, &desktop),
              ERROR_SUCCESS);
    DWORD previous = 0;
    DWORD size = sizeof(previous);
    const bool hadValue = RegQueryValueExW(desktop, L"LogPixels", nullptr, nullptr,
                                           reinterpret_cast<BYTE*>(&previous), &size) == 0;
    const DWORD wanted = 144;
    RegSetValueExW(desktop, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&wanted),
                   sizeof(wanted));
    launch();
    if (hadValue)
        RegSetValueExW(desktop, L"LogPixels", 0, REG_DWORD,
                       reinterpret_cast<const BYTE*>(&previous), sizeof(previous));
    else
        RegDeleteValueW(desktop, L"LogPixels");
    RegCloseKey(desktop);
    if (HasFatalFailure())
        return;
    if (dpi() != 144)
        GTEST_SKIP() << "this system does not take its DPI from LogPixels (" << dpi() << ")";

    const RECT idLabel = rectInParent(control(ov::kIdLabelId));
    EXPECT_EQ(widthOf(idLabel), 450);
    EXPECT_EQ(heightOf(idLabel), 66);
    expectLayout();  // the client area is 1164 x 495
    settledStatus();
    app_->waitIdle();
    RECT outer;
    GetWindowRect(main_, &outer);
    screenshot(outer, L"main-window-144dpi");

    // The banner, shown while the program's own viewer is admitted: 690 x 66, 12 below the top.
    ASSERT_TRUE(connectToOwnHost());
    std::optional<RECT> banner;
    hostOutcome(&banner);
    ASSERT_TRUE(banner) << "the banner never showed";
    RECT work;
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    EXPECT_EQ(widthOf(*banner), 690);
    EXPECT_EQ(heightOf(*banner), 66);
    EXPECT_EQ(banner->top, work.top + 12);
    EXPECT_EQ(banner->left, (work.left + work.right - 690) / 2);
}

TEST_F(MainWindowUiTest, NewPinReplacesThePin) {
    launch();
    const std::wstring first = textOf(control(ov::kPinLabelId));
    ASSERT_TRUE(isSixDigitPin(first));
    const std::wstring id = textOf(control(ov::kIdLabelId));
    // One draw in a million repeats the PIN; a second press settles it.
    for (int press = 0; press < 2 && textOf(control(ov::kPinLabelId)) == first; ++press) {
        click(control(ov::kNewPinId));
        waitUntil([&] { return textOf(control(ov::kPinLabelId)) != first; }, 5000);
    }
    EXPECT_NE(textOf(control(ov::kPinLabelId)), first);
    EXPECT_TRUE(isSixDigitPin(textOf(control(ov::kPinLabelId))));
    EXPECT_EQ(textOf(control(ov::kIdLabelId)), id);
}

TEST_F(MainWindowUiTest, CopyPutsTheDisplayIdOnTheClipboard) {
    launch();
    const std::wstring id = textOf(control(ov::kIdLabelId));
    if (OpenClipboard(nullptr)) {
        EmptyClipboard();
        CloseClipboard();
    }
    click(control(ov::kCopyId));
    std::wstring copied;
    waitUntil([&] {
        if (!OpenClipboard(nullptr))
            return false;
        if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
            copied = static_cast<const wchar_t*>(GlobalLock(data));
            GlobalUnlock(data);
        }
        CloseClipboard();
        return !copied.empty();
    });
    EXPECT_EQ(copied, id);
}

TEST_F(MainWindowUiTest, ClosingTheWindowEndsTheProgramCleanly) {
    launch();
    settledStatus();
    ASSERT_TRUE(app_->close());
    EXPECT_EQ(app_->exitCode(), 0u);
    const auto lines = app_->debugLines();
    ASSERT_FALSE(lines.empty()) << "no debugger output";
    for (const std::string& line : lines) {
        EXPECT_EQ(line.rfind("[host] ", 0), 0u) << line;
        EXPECT_EQ(line.back(), '\n') << line;
    }
}

}  // namespace
}  // namespace ovwin
