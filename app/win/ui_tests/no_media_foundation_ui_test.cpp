// OrvaneRemote.exe on a Windows N edition without the Media Feature Pack, as Wine plays it
// with its own mfplat.dll switched off for the program: the window opens and works, and it
// says what video needs, on the host side and in a viewer.

#include <string>

#include "app/win/ui_tests/ui_test_fixture.hpp"
#include "base/win/wide_text.hpp"
#include "view/win/window_layout.hpp"

namespace ovwin {
namespace {

constexpr std::wstring_view kVideoNeeds = L"Video needs the Media Feature Pack for Windows N";

// Wine's per-program DLL overrides: an empty value refuses every load of that DLL. Read when
// the program loads the DLL, so it stays for the program's whole run; the key is removed at
// the end if this test made it. (A WINEDLLOVERRIDES given to CreateProcess is not honoured.)
class ScopedDisabledDll {
  public:
    explicit ScopedDisabledDll(const wchar_t* dll) : dll_(dll) {
        HKEY existing = nullptr;
        made_ =
            RegOpenKeyExW(HKEY_CURRENT_USER, kProgramKey, 0, KEY_READ, &existing) != ERROR_SUCCESS;
        if (existing)
            RegCloseKey(existing);
        const std::wstring overrides = std::wstring(kProgramKey) + L"\\DllOverrides";
        if (RegCreateKeyExW(HKEY_CURRENT_USER, overrides.c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                            nullptr, &key_, nullptr) != ERROR_SUCCESS) {
            key_ = nullptr;
            return;
        }
        RegSetValueExW(key_, dll_, 0, REG_SZ, reinterpret_cast<const BYTE*>(L""), sizeof(wchar_t));
    }
    ~ScopedDisabledDll() {
        if (key_ == nullptr)
            return;
        RegDeleteValueW(key_, dll_);
        RegCloseKey(key_);
        if (made_)
            RegDeleteTreeW(HKEY_CURRENT_USER, kProgramKey);
    }
    ScopedDisabledDll(const ScopedDisabledDll&) = delete;
    ScopedDisabledDll& operator=(const ScopedDisabledDll&) = delete;

    bool set() const { return key_ != nullptr; }

  private:
    static constexpr const wchar_t* kProgramKey = L"Software\\Wine\\AppDefaults\\OrvaneRemote.exe";
    const wchar_t* dll_;
    HKEY key_ = nullptr;
    bool made_ = false;
};

class NoMediaFoundationUiTest : public OrvaneUiTest {};

TEST_F(NoMediaFoundationUiTest, WindowOpensSaysWhatVideoNeedsAndTheRestWorks) {
    writeSettings(std::nullopt);
    ScopedDisabledDll noMfplat(L"mfplat");
    ASSERT_TRUE(noMfplat.set()) << "cannot write Wine's DllOverrides of OrvaneRemote.exe";
    LaunchOptions options;
    options.arguments = L"--synthetic";  // the encoder is the first thing video needs
    launch(options);
    if (HasFatalFailure())
        return;

    // The host's own status stays on top, the notice under it.
    ASSERT_TRUE(waitUntil([&] { return startsWith(status(), L"Offline: "); })) << diagnostics();
    const std::wstring shown = status();
    const std::wstring tail = L"\n" + std::wstring(kVideoNeeds);
    ASSERT_GE(shown.size(), tail.size());
    EXPECT_EQ(shown.substr(shown.size() - tail.size()), tail) << toUtf8(shown);
    EXPECT_EQ(shown.find(kVideoNeeds), shown.rfind(kVideoNeeds)) << "shown twice";

    // The rest of the window works: the ID and a PIN are there, "New PIN" draws another.
    EXPECT_TRUE(isDisplayHostId(textOf(control(ov::kIdLabelId))));
    const std::wstring pin = textOf(control(ov::kPinLabelId));
    ASSERT_TRUE(isSixDigitPin(pin));
    for (int press = 0; press < 2 && textOf(control(ov::kPinLabelId)) == pin; ++press) {
        click(control(ov::kNewPinId));
        waitUntil([&] { return textOf(control(ov::kPinLabelId)) != pin; }, 5000);
    }
    EXPECT_NE(textOf(control(ov::kPinLabelId)), pin);
    app_->waitIdle();
    RECT outer;
    GetWindowRect(main_, &outer);
    screenshot(outer, L"main-window-without-media-foundation");

    // Connecting opens a viewer, which says the same; the host ends the session with it.
    HWND viewer = connectToOwnHost();
    ASSERT_TRUE(viewer) << diagnostics();
    HWND box = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (box = findMessageBox(app_->id(), viewer)) != nullptr; }))
        << diagnostics();
    EXPECT_EQ(messageBoxText(box), L"Video decoder unavailable: " + std::wstring(kVideoNeeds));
    // The reason already names what video needs: it is not added a second time.
    EXPECT_EQ(hostOutcome(), std::wstring(kCaptureFailed) + std::wstring(kVideoNeeds))
        << diagnostics();
    answerMessageBox(box);
}

}  // namespace
}  // namespace ovwin
