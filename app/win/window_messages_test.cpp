/*
 * Checks posted texts against a real message queue. The fixture owns a message-only window; the
 * tests post to it and pull messages out without dispatching them, so no window procedure takes
 * the text and the test has to do so.
 */
#include "app/win/window_messages.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ovwin {
namespace {

// A message-only window of this thread and a way to pull one message for it.
class PostedTextTest : public ::testing::Test {
  protected:
    PostedTextTest() {
        window_ = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                                  nullptr);
    }
    ~PostedTextTest() override {
        if (window_)
            DestroyWindow(window_);
    }

    // Takes only numbers from 0x8000 to 0x8010, so system messages cannot get in the way. It does
    // not wait: an empty queue gives false.
    bool next(MSG& msg, HWND window) {
        return PeekMessageW(&msg, window, WM_APP, WM_APP + 0x10, PM_REMOVE) != FALSE;
    }

    HWND window_ = nullptr;
};

TEST_F(PostedTextTest, TextTravelsAsUtf16AndIsTakenBack) {
    ASSERT_TRUE(window_);
    ASSERT_TRUE(postText(window_, WM_APP_STATUS, 0, "Being controlled (direct 10.0.0.5:51000)"));
    // The bytes E2 80 94 and C3 A9 are U+2014 and U+00E9, so five bytes of UTF-8 must arrive as
    // two UTF-16 units.
    ASSERT_TRUE(postText(window_, WM_APP_VIEWER, WPARAM(ViewerNotice::Connected),
                         "direct \xE2\x80\x94 \xC3\xA9"));
    MSG msg;
    ASSERT_TRUE(next(msg, window_));
    EXPECT_EQ(msg.message, WM_APP_STATUS);
    // The temporary owner lives until the end of the statement, long enough for the string to be
    // copied.
    EXPECT_EQ(std::wstring(takeText(msg.lParam).get()),
              L"Being controlled (direct 10.0.0.5:51000)");
    ASSERT_TRUE(next(msg, window_));
    EXPECT_EQ(msg.message, WM_APP_VIEWER);
    EXPECT_EQ(msg.wParam, 3u);
    EXPECT_EQ(std::wstring(takeText(msg.lParam).get()), L"direct \u2014 \u00E9");
}

TEST_F(PostedTextTest, MessageValuesAreFixed) {
    EXPECT_EQ(WM_APP_STATUS, 0x8001u);
    EXPECT_EQ(WM_APP_BANNER, 0x8002u);
    EXPECT_EQ(WM_APP_VIEWER, 0x8004u);
    EXPECT_EQ(WM_APP_FILE_ARRIVED, 0x8008u);
    EXPECT_TRUE(carriesText(WM_APP_FILE_ARRIVED));
    EXPECT_EQ(WPARAM(ViewerNotice::Log), 0u);
    EXPECT_EQ(WPARAM(ViewerNotice::Stats), 1u);
    EXPECT_EQ(WPARAM(ViewerNotice::Failed), 2u);
    EXPECT_TRUE(carriesText(WM_APP_STATUS));
    EXPECT_TRUE(carriesText(WM_APP_VIEWER));
    EXPECT_FALSE(carriesText(WM_APP_BANNER));
    // A number that no message uses must not count as text, or its lParam would be freed as a
    // pointer.
    EXPECT_FALSE(carriesText(WM_APP + 3));
}

TEST_F(PostedTextTest, PostingToAWindowThatIsGoneFails) {
    DestroyWindow(window_);
    const HWND gone = window_;
    // Keeps the destructor from destroying the window again.
    window_ = nullptr;
    EXPECT_FALSE(postText(gone, WM_APP_STATUS, 0, "lost"));
}

TEST_F(PostedTextTest, TextStillQueuedAtDestructionIsFreed) {
    ASSERT_TRUE(postText(window_, WM_APP_VIEWER, WPARAM(ViewerNotice::Log), "late"));
    ASSERT_TRUE(postText(window_, WM_APP_STATUS, 0, "later"));
    ASSERT_TRUE(PostMessageW(window_, WM_APP_BANNER, 1, 0));
    ASSERT_TRUE(postText(window_, WM_APP_FILE_ARRIVED, 0, "Received a.txt in C:\\dl"));
    // Four messages are queued, but the banner message has no text and is not counted.
    EXPECT_EQ(discardPendingText(window_), 3);
    MSG msg;
    ASSERT_TRUE(next(msg, window_));  // other messages stay
    EXPECT_EQ(msg.message, WM_APP_BANNER);
    EXPECT_FALSE(next(msg, window_));
}

TEST_F(PostedTextTest, AnEmptyLParamReadsAsEmptyText) {
    EXPECT_EQ(std::wstring(takeText(0).get()), L"");
}

}  // namespace
}  // namespace ovwin
