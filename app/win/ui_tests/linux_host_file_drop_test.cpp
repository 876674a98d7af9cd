// A file dropped on a viewer window reaches a Linux orvane-host on this machine, which the
// test script starts with a receive folder and names in OV_LINUX_HOST, OV_LINUX_HOST_PIN and
// OV_LINUX_HOST_RECEIVED (that folder, as a Windows path). The viewer window lives in this
// process, not in OrvaneRemote.exe: the drop's HDROP is global memory of the process that
// receives WM_DROPFILES, so the test builds it here, as the shell would, and posts it.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "app/win/app_context.hpp"
#include "app/win/viewer_window.hpp"
#include "app/win/window_classes.hpp"
#include "app/win/window_test_support.hpp"
#include "base/win/wide_text.hpp"

namespace ovwin {
namespace {

constexpr DWORD kSendTimeoutMs = 180000;  // a loaded two-core machine is slow, not wrong
constexpr size_t kFileBytes = 3 * 1024 * 1024;

std::wstring variable(const wchar_t* name) {
    wchar_t value[512] = {};
    const DWORD n = GetEnvironmentVariableW(name, value, 512);
    return n > 0 && n < 512 ? std::wstring(value, n) : std::wstring();
}

std::wstring titleOf(HWND window) {
    wchar_t text[512] = {};
    GetWindowTextW(window, text, 512);
    return text;
}

std::string readAll(const std::wstring& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every warning box of this thread's viewer windows is answered at once and its text kept,
// so a failure cannot hold the test in the box's modal loop.
std::vector<std::wstring> gBoxes;
BOOL CALLBACK answerBox(HWND window, LPARAM) {
    wchar_t name[16] = {};
    GetClassNameW(window, name, 16);
    if (wcscmp(name, L"#32770") != 0)
        return TRUE;
    wchar_t text[512] = {};
    GetDlgItemTextW(window, 0xFFFF, text, 512);  // the static text of a message box
    gBoxes.push_back(text);
    EndDialog(window, IDOK);
    return TRUE;
}
void CALLBACK answerBoxes(HWND, UINT, UINT_PTR, DWORD) {
    EnumThreadWindows(GetCurrentThreadId(), answerBox, 0);
}

// Pumps this thread's messages until pred holds or the time is up.
template <class Pred>
bool pumpUntil(Pred pred, DWORD timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
        Sleep(10);
    }
    return true;
}

TEST(LinuxHostFileDrop, ADroppedFileArrivesAtTheHost) {
    const std::wstring host = variable(L"OV_LINUX_HOST");
    const std::wstring pin = variable(L"OV_LINUX_HOST_PIN");
    const std::wstring received = variable(L"OV_LINUX_HOST_RECEIVED");
    if (host.empty() || pin.empty() || received.empty())
        GTEST_SKIP() << "run by linux_host_viewer_test.sh, which starts orvane-host";

    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring name =
        L"r\u00e9sum\u00e9 " + std::to_wstring(GetCurrentProcessId()) + L".bin";
    const std::wstring source = std::wstring(temp) + name;
    std::string bytes(kFileBytes, '\0');
    std::mt19937 rng(17);
    for (char& c : bytes)
        c = static_cast<char>(rng());
    std::ofstream(source.c_str(), std::ios::binary)
        .write(bytes.data(), std::streamsize(bytes.size()));

    AppContext context{GetModuleHandleW(nullptr)};
    ASSERT_TRUE(registerWindowClasses(context.instance));
    context.fonts.create(96);
    ASSERT_TRUE(openViewerWindow(context, toUtf8(host), toUtf8(pin)));
    HWND viewer = test::findThreadWindow(kViewerWindowClass);
    ASSERT_TRUE(viewer);
    const UINT_PTR guard = SetTimer(nullptr, 0, 200, answerBoxes);

    // Connected once the statistics line is in the title.
    const std::wstring bare = titleOf(viewer);
    ASSERT_TRUE(pumpUntil([&] { return !gBoxes.empty() || titleOf(viewer) != bare; }, 60000))
        << toUtf8(titleOf(viewer));
    ASSERT_TRUE(gBoxes.empty()) << toUtf8(gBoxes.front());

    ASSERT_TRUE(PostMessageW(viewer, WM_DROPFILES, WPARAM(test::makeDropHandle({source})), 0));
    std::vector<std::wstring> titles;
    const std::wstring sent = L"Sent " + name;
    const bool done = pumpUntil(
        [&] {
            const std::wstring title = titleOf(viewer);
            if (titles.empty() || titles.back() != title)
                titles.push_back(title);
            return !gBoxes.empty() || title.find(sent) != std::wstring::npos;
        },
        kSendTimeoutMs);
    KillTimer(nullptr, guard);
    ASSERT_TRUE(gBoxes.empty()) << toUtf8(gBoxes.front());
    ASSERT_TRUE(done) << "last title: " << toUtf8(titleOf(viewer));
    bool progress = false;
    for (const std::wstring& title : titles)
        progress = progress || title.find(L"Sending " + name + L": ") != std::wstring::npos;
    EXPECT_TRUE(progress) << "no \"Sending\" title";
    EXPECT_EQ(titleOf(viewer).find(L"Orvane Remote \u2014 " + host + L"   " + sent), 0u)
        << toUtf8(titleOf(viewer));

    // The host has every byte once it has acknowledged them all.
    const std::wstring arrived = received + L"\\" + name;
    EXPECT_TRUE(readAll(arrived) == bytes) << toUtf8(arrived);
    SendMessageW(viewer, WM_CLOSE, 0, 0);
    pumpUntil([] { return false; }, 100);
    DeleteFileW(source.c_str());
}

}  // namespace
}  // namespace ovwin
