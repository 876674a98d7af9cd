// The real clipboard of the (Wine) desktop: run with the display lock, since other programs
// of the test run may use the clipboard too; every check looks for its own text.
#include "clipboard/win/clipboard_window.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "clipboard/clipboard_text.hpp"
#include "clipboard/win/unicode_clipboard.hpp"

namespace ovwin {
namespace {

constexpr DWORD kWaitMs = 5000;

// Runs this thread's messages until done() or the time is up.
bool pumpUntil(const std::function<bool()>& done, DWORD ms = kWaitMs) {
    // The tick count is in milliseconds; the 64-bit one does not wrap after 49.7 days as
    // GetTickCount does.
    const ULONGLONG end = GetTickCount64() + ms;
    while (GetTickCount64() < end) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        if (done())
            return true;
        // Sleeps until a message arrives or 20 ms pass, since a condition such as the clipboard's
        // content can become true without a message to this thread.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
    // One last look, for a condition met during the final wait.
    return done();
}

// Reads the clipboard without readClipboardText and its conversions, so a test can see the "\r\n"
// that was really placed.
std::wstring clipboardUtf16() {
    std::wstring text;
    for (int i = 0; i < 50 && !OpenClipboard(nullptr); ++i)
        Sleep(10);
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* chars = static_cast<const wchar_t*>(GlobalLock(data))) {
            text = chars;
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return text;
}

// Another program's window on the same desktop, as far as the clipboard can tell.
class OtherProgram {
  public:
    // A window of its own makes the clipboard's owner differ from the window under test; with the
    // same owner clipboardChanged would take the text for its own and stay silent.
    OtherProgram()
        : window_(CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                                  nullptr)) {}
    ~OtherProgram() { DestroyWindow(window_); }
    bool copy(const std::wstring& text) { return writeClipboardUtf16(window_, text, 50); }

  private:
    HWND window_;
};

class ClipboardWindowTest : public testing::Test {
  protected:
    // The handlers run inside pumpUntil, on the test's own thread, so the vectors need no lock.
    ClipboardWindowTest()
        : clipboard_({[this](const std::string& text) { changes_.push_back(text); },
                      [this](const std::string& line) { lines_.push_back(line); }}) {}

    bool reported(const std::string& text) const {
        for (const std::string& t : changes_)
            if (t == text)
                return true;
        return false;
    }

    std::vector<std::string> changes_;
    std::vector<std::string> lines_;
    // Declared last, so it is destroyed before the vectors its handlers write to.
    ClipboardWindow clipboard_;
};

// U+1F600 is a surrogate pair in UTF-16 and the four bytes F0 9F 98 80 in UTF-8, so the pair must
// be joined on the way.
TEST_F(ClipboardWindowTest, AnotherProgramsTextIsReportedWithLfLineEnds) {
    OtherProgram other;
    ASSERT_TRUE(other.copy(L"copied elsewhere: caf\u00e9\r\nsecond line \U0001F600"));
    EXPECT_TRUE(pumpUntil([&] {
        return reported("copied elsewhere: caf\xC3\xA9\nsecond line \xF0\x9F\x98\x80");
    })) << changes_.size()
        << " reports";
}

TEST_F(ClipboardWindowTest, TextFromAnyThreadIsPlacedWithCrLfAndNotReportedBack) {
    const std::string text = "from the peer \xE2\x82\xAC\nline two";
    // The join comes before any message is pumped, so the test would hang if setText waited for
    // the window's thread.
    std::thread([&] { clipboard_.setText(text); }).join();
    EXPECT_TRUE(pumpUntil([] { return clipboardUtf16() == L"from the peer \u20ac\r\nline two"; }))
        << ov::utf8FromUtf16(std::u16string(clipboardUtf16().begin(), clipboardUtf16().end()));
    EXPECT_EQ(readClipboardText(nullptr), std::optional<std::string>(text));
    // Give a stray WM_CLIPBOARDUPDATE of our own set the time to arrive.
    pumpUntil([] { return false; }, 300);
    EXPECT_FALSE(reported(text));
}

TEST_F(ClipboardWindowTest, ALoneSurrogateIsReportedAsTextTheSharingRulesRefuse) {
    OtherProgram other;
    // 0xD83D is the first half of a surrogate pair, and the space after it cannot be the second.
    const std::wstring broken = std::wstring(L"broken ") + wchar_t(0xD83D) + L" end";
    ASSERT_TRUE(other.copy(broken));
    EXPECT_TRUE(pumpUntil([&] {
        // Only the prefix is compared, because the bytes that stand for the lone surrogate are not
        // fixed by this test.
        for (const std::string& t : changes_)
            if (t.rfind("broken ", 0) == 0)
                return true;
        return false;
    }));
    for (const std::string& t : changes_) {
        if (t.rfind("broken ", 0) == 0) {
            EXPECT_FALSE(ov::isValidUtf8(t));
        }
    }
}

// An emptied clipboard offers no CF_UNICODETEXT, which must read as nullopt and not as an empty
// string.
TEST(UnicodeClipboard, NoTextOnTheClipboardReadsAsNothing) {
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    CloseClipboard();
    EXPECT_EQ(readClipboardText(nullptr), std::nullopt);
}

}  // namespace
}  // namespace ovwin
