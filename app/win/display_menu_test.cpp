/*
 * Checks the menu entries on a real window that is never shown, and the ID and key functions by
 * direct calls. The fixture counts the system's own menu items before the test adds to them, and
 * that count is then the offset of the first added item. The key test swaps the thread's keyboard
 * state around each call, so it needs no real key presses.
 */
#include "app/win/display_menu.hpp"

#include <gtest/gtest.h>

#include "base/win/wide_text.hpp"

namespace ovwin {
namespace {

struct Entry {
    UINT id;
    std::wstring text;
    bool checked;
};

// Lists the menu by position, separators included. A text of more than 127 characters would be
// cut.
std::vector<Entry> systemMenu(HWND window) {
    HMENU menu = GetSystemMenu(window, FALSE);
    std::vector<Entry> out;
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
        wchar_t text[128] = {};
        GetMenuStringW(menu, UINT(i), text, 128, MF_BYPOSITION);
        const UINT state = GetMenuState(menu, UINT(i), MF_BYPOSITION);
        out.push_back({GetMenuItemID(menu, i), text, (state & MF_CHECKED) != 0});
    }
    return out;
}

// The names count from 1 while the indices count from 0: labels(2) gives Display 1 and Display 2.
std::vector<std::string> labels(size_t n) {
    std::vector<std::string> out;
    for (size_t i = 0; i < n; ++i)
        out.push_back("Display " + std::to_string(i + 1) + ": \\\\.\\DISPLAY" +
                      std::to_string(i + 1) + " (1920 \u00D7 1080)");
    return out;
}

class DisplayMenuTest : public ::testing::Test {
  protected:
    void SetUp() override {
        window_ = CreateWindowExW(0, L"STATIC", L"viewer", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100,
                                  nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        ASSERT_TRUE(window_);
        // Taken before any display entry exists, so the offsets hold whatever the length of the
        // system's own menu.
        systemEntries_ = systemMenu(window_).size();
        ASSERT_GT(systemEntries_, 0u);
    }
    void TearDown() override { DestroyWindow(window_); }

    HWND window_ = nullptr;
    size_t systemEntries_ = 0;
};

TEST_F(DisplayMenuTest, EntriesFollowTheSystemsOwnWithTheCurrentChecked) {
    showDisplayMenu(window_, labels(2), 1);
    std::vector<Entry> menu = systemMenu(window_);
    ASSERT_EQ(menu.size(), systemEntries_ + 3);
    EXPECT_EQ(menu[systemEntries_].id, kDisplayMenuSeparatorId);
    EXPECT_EQ(menu[systemEntries_ + 1].text, L"Display 1: \\\\.\\DISPLAY1 (1920 \u00D7 1080)");
    EXPECT_FALSE(menu[systemEntries_ + 1].checked);
    EXPECT_EQ(menu[systemEntries_ + 2].text, L"Display 2: \\\\.\\DISPLAY2 (1920 \u00D7 1080)");
    EXPECT_TRUE(menu[systemEntries_ + 2].checked);
    EXPECT_EQ(displayMenuChoice(menu[systemEntries_ + 2].id), size_t(1));

    // A new list replaces the old entries; none leaves the system menu as it was.
    showDisplayMenu(window_, labels(16), std::nullopt);
    menu = systemMenu(window_);
    // Sixteen entries and one separator, not twenty items: the three from the first call are gone.
    ASSERT_EQ(menu.size(), systemEntries_ + 17);
    for (size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(displayMenuChoice(menu[systemEntries_ + 1 + i].id), i);
        EXPECT_FALSE(menu[systemEntries_ + 1 + i].checked);
    }
    showDisplayMenu(window_, {}, std::nullopt);
    EXPECT_EQ(systemMenu(window_).size(), systemEntries_);
}

TEST(DisplayMenu, SystemCommandsAreNoChoice) {
    // The separator's 0x0FF0 lies just below the first entry's ID, and the last value, 0x1000 + 16
    // * 0x10 = 0x1100, just past that of the sixteenth.
    for (const WPARAM command :
         {WPARAM(SC_CLOSE), WPARAM(SC_MOVE), WPARAM(SC_KEYMENU), WPARAM(0),
          WPARAM(kDisplayMenuSeparatorId), WPARAM(kDisplayMenuFirstId + 16 * kDisplayMenuIdStep)})
        EXPECT_FALSE(displayMenuChoice(command)) << command;
    // The system may set the low four bits.
    EXPECT_EQ(displayMenuChoice(kDisplayMenuFirstId + 3 * kDisplayMenuIdStep + 2), size_t(3));
}

TEST(DisplayMenu, OnlyTheFullChordOnAnArrowSteps) {
    BYTE saved[256];
    ASSERT_TRUE(GetKeyboardState(saved));
    // Holds exactly the given keys for one call: 0x80 is the high bit of a key's state byte, which
    // GetKeyState reports as 0x8000. The saved state is back before the result is compared, so a
    // failed expectation leaves no key held.
    const auto withHeld = [&](std::initializer_list<int> keys, UINT message, WPARAM key) {
        BYTE state[256] = {};
        for (int k : keys)
            state[k] = 0x80;
        SetKeyboardState(state);
        const int step = displayStepKey(message, key);
        SetKeyboardState(saved);
        return step;
    };
    EXPECT_EQ(withHeld({VK_CONTROL, VK_MENU, VK_SHIFT}, WM_SYSKEYDOWN, VK_RIGHT), +1);
    EXPECT_EQ(withHeld({VK_CONTROL, VK_MENU, VK_SHIFT}, WM_KEYDOWN, VK_LEFT), -1);
    // A release answers like a press; telling the two apart is left to the caller.
    EXPECT_EQ(withHeld({VK_CONTROL, VK_MENU, VK_SHIFT}, WM_SYSKEYUP, VK_LEFT), -1);
    EXPECT_EQ(withHeld({VK_CONTROL, VK_MENU, VK_SHIFT}, WM_CHAR, VK_LEFT), 0);
    EXPECT_EQ(withHeld({VK_CONTROL, VK_MENU, VK_SHIFT}, WM_SYSKEYDOWN, VK_UP), 0);
    EXPECT_EQ(withHeld({VK_CONTROL, VK_MENU}, WM_SYSKEYDOWN, VK_RIGHT), 0);
    EXPECT_EQ(withHeld({VK_CONTROL, VK_SHIFT}, WM_KEYDOWN, VK_RIGHT), 0);
    EXPECT_EQ(withHeld({}, WM_KEYDOWN, VK_RIGHT), 0);
}

}  // namespace
}  // namespace ovwin
