// The Windows viewer window against a Linux orvane-host whose screen is split into XRandR
// monitors (started by ui_tests/linux_host_displays_test.sh, which sets OV_LINUX_HOST and
// OV_LINUX_HOST_PIN): the system menu lists the host's displays, and a choice made there
// reaches the host, which answers with the display it now shows.

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/win/app_context.hpp"
#include "app/win/display_menu.hpp"
#include "app/win/viewer_window.hpp"
#include "app/win/window_classes.hpp"
#include "app/win/window_messages.hpp"
#include "base/win/wide_text.hpp"

namespace ovwin {
namespace {

std::string variable(const wchar_t* name) {
    wchar_t value[256] = {};
    const DWORD n = GetEnvironmentVariableW(name, value, 256);
    return n > 0 && n < 256 ? toUtf8(value) : std::string();
}

struct MenuEntry {
    std::string text;
    bool checked = false;
};

// The display entries of the window's system menu, in order.
std::vector<MenuEntry> displayEntries(HWND window) {
    HMENU menu = GetSystemMenu(window, FALSE);
    std::vector<MenuEntry> out;
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
        if (!displayMenuChoice(GetMenuItemID(menu, i)))
            continue;
        wchar_t text[128] = {};
        GetMenuStringW(menu, UINT(i), text, 128, MF_BYPOSITION);
        out.push_back(
            {toUtf8(text), (GetMenuState(menu, UINT(i), MF_BYPOSITION) & MF_CHECKED) != 0});
    }
    return out;
}

// Runs this thread's windows until done says so or the generous limit passes. A final
// failure of the viewer is taken here instead of its warning box, which would wait for a
// click; failure then holds its text.
bool pumpUntil(const std::function<bool()>& done, std::string& failure) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            if (m.message == WM_APP_VIEWER && m.wParam == WPARAM(ViewerNotice::Failed)) {
                failure = toUtf8(takeText(m.lParam).get());
                continue;
            }
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
        if (done())
            return true;
        if (!failure.empty())
            return false;
        Sleep(10);
    }
    return false;
}

TEST(LinuxHostDisplays, SystemMenuListsTheHostsDisplaysAndAChoiceReachesIt) {
    const std::string host = variable(L"OV_LINUX_HOST");
    const std::string pin = variable(L"OV_LINUX_HOST_PIN");
    if (host.empty() || pin.empty())
        GTEST_SKIP() << "run by ui_tests/linux_host_displays_test.sh, which starts orvane-host";
    AppContext context{GetModuleHandleW(nullptr)};
    ASSERT_TRUE(registerWindowClasses(context.instance));
    context.fonts.create(96);
    ASSERT_TRUE(openViewerWindow(context, host, pin));
    HWND viewer = FindWindowW(kViewerWindowClass, nullptr);
    ASSERT_TRUE(viewer);

    std::string failure;
    const bool listed = pumpUntil([&] { return displayEntries(viewer).size() == 3; }, failure);
    ASSERT_TRUE(listed) << "no display entries; the viewer's failure: " << failure;
    std::vector<MenuEntry> entries = displayEntries(viewer);
    EXPECT_EQ(entries[0].text, "Display 1: left (800 \u00D7 480)");
    EXPECT_EQ(entries[1].text, "Display 2: right (480 \u00D7 360)");
    EXPECT_EQ(entries[2].text, "Display 3: screen (1280 \u00D7 480)");
    EXPECT_TRUE(entries[0].checked);
    EXPECT_FALSE(entries[1].checked);

    // As the user's click in the menu would: the host switches and says so in a new list.
    PostMessageW(viewer, WM_SYSCOMMAND, kDisplayMenuFirstId + kDisplayMenuIdStep, 0);
    const bool moved = pumpUntil(
        [&] {
            entries = displayEntries(viewer);
            return entries.size() == 3 && entries[1].checked && !entries[0].checked;
        },
        failure);
    EXPECT_TRUE(moved) << "the check mark stayed; the viewer's failure: " << failure;
    DestroyWindow(viewer);
    pumpUntil([] { return true; }, failure);
}

}  // namespace
}  // namespace ovwin
