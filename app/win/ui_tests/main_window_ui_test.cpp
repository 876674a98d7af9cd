// OrvaneRemote.exe as its user sees it: the main window with the host ID and PIN, its
// controls where the layout puts them, "New PIN", "Copy", the banner, the debugger lines.

#include <string>
#include <vector>

#include "app/win/app_context.hpp"
#include "app/win/ui_tests/ui_test_fixture.hpp"
#include "base/win/wide_text.hpp"
#include "view/win/window_layout.hpp"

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
        const auto items = ov::mainWindowControls();
        const std::vector<HWND> controls = children();
        ASSERT_EQ(controls.size(), items.size());
        for (size_t i = 0; i < items.size(); ++i) {
            const ov::PixelRect want = ov::scaledRect(items[i], at);
            const RECT got = rectInParent(controls[i]);
            EXPECT_EQ(GetDlgCtrlID(controls[i]), items[i].id) << "control " << i + 1;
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

// The display's DPI of programs started while it lives (Wine reads it from the user's
// LogPixels when a program starts); the earlier value, or none, comes back at the end.
class ScopedLogPixels {
  public:
    explicit ScopedLogPixels(DWORD dpi) {
        if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0,
                          KEY_QUERY_VALUE | KEY_SET_VALUE, &key_) != ERROR_SUCCESS) {
            key_ = nullptr;
            return;
        }
        DWORD size = sizeof(previous_);
        hadValue_ = RegQueryValueExW(key_, kValue, nullptr, nullptr,
                                     reinterpret_cast<BYTE*>(&previous_), &size) == ERROR_SUCCESS;
        RegSetValueExW(key_, kValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi),
                       sizeof(dpi));
    }
    ~ScopedLogPixels() { restore(); }
    ScopedLogPixels(const ScopedLogPixels&) = delete;
    ScopedLogPixels& operator=(const ScopedLogPixels&) = delete;

    bool set() const { return key_ != nullptr; }

  private:
    static constexpr const wchar_t* kValue = L"LogPixels";

    void restore() {
        if (key_ == nullptr)
            return;
        if (hadValue_)
            RegSetValueExW(key_, kValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&previous_),
                           sizeof(previous_));
        else
            RegDeleteValueW(key_, kValue);
        RegCloseKey(key_);
        key_ = nullptr;
    }

    HKEY key_ = nullptr;
    DWORD previous_ = 0;
    bool hadValue_ = false;
};

// Sets the DPI for this one program and puts it back as soon as it runs. The test runs
// alone, so no other program sees it.
TEST_F(MainWindowUiTest, Dpi144ScalesEveryControl) {
    writeSettings(std::nullopt);
    {
        ScopedLogPixels dpi144(144);
        ASSERT_TRUE(dpi144.set()) << "cannot open HKCU\\Control Panel\\Desktop";
        launch();
    }
    if (HasFatalFailure())
        return;
    if (dpi() == ov::kBaseDpi)
        GTEST_SKIP() << "this system does not take its DPI from LogPixels";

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
    ASSERT_TRUE(banner) << "the banner never showed" << diagnostics();
    RECT work;
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    EXPECT_EQ(widthOf(*banner), 690);
    EXPECT_EQ(heightOf(*banner), 66);
    EXPECT_EQ(banner->top, work.top + 12);
    EXPECT_EQ(banner->left, (work.left + work.right - 690) / 2);
}

// What the system sends when the window moves to a display of another DPI: the new DPI and
// a suggested rectangle, here one whose client area is the layout's at 144 DPI. The rectangle
// is written into the program's memory, where the message's pointer must point.
TEST_F(MainWindowUiTest, DpiChangedMessageLaysTheWindowOutAt144Dpi) {
    writeSettings(std::nullopt);
    launch();
    if (dpi() != ov::kBaseDpi)
        GTEST_SKIP() << "the display runs at " << dpi() << " DPI";
    settledStatus();
    app_->waitIdle();
    RECT outer;
    GetWindowRect(main_, &outer);
    screenshot(outer, L"main-window-dpichanged-from-96dpi");

    RECT client;
    GetClientRect(main_, &client);
    constexpr int kTo = 144;
    const RECT suggested{
        outer.left, outer.top,
        outer.right + ov::scaleForDpi(ov::kMainClientWidth, kTo) - widthOf(client),
        outer.bottom + ov::scaleForDpi(ov::kMainClientHeight, kTo) - heightOf(client)};
    HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE, FALSE, app_->id());
    ASSERT_TRUE(process);
    void* remote = VirtualAllocEx(process, nullptr, sizeof suggested, MEM_COMMIT, PAGE_READWRITE);
    ASSERT_TRUE(remote);
    ASSERT_TRUE(WriteProcessMemory(process, remote, &suggested, sizeof suggested, nullptr));
    DWORD_PTR answer = 0;
    EXPECT_TRUE(SendMessageTimeoutW(main_, WM_DPICHANGED, MAKEWPARAM(kTo, kTo), LPARAM(remote),
                                    SMTO_NORMAL, 10000, &answer));
    VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    CloseHandle(process);

    RECT now;
    GetWindowRect(main_, &now);
    EXPECT_TRUE(EqualRect(&now, &suggested));
    EXPECT_EQ(dpi(), kTo);
    expectLayout();
    // The status keeps its text through the change.
    EXPECT_EQ(status().rfind(L"Offline: ", 0), 0u) << toUtf8(status());
    app_->waitIdle();
    screenshot(now, L"main-window-dpichanged-to-144dpi");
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
    // "Copy" does nothing while another program holds the clipboard (this test, when it
    // looks): press it again now and then, as a user would.
    std::wstring copied;
    waitUntil([&] {
        click(control(ov::kCopyId));
        Sleep(250);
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
