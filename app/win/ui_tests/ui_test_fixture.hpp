#pragma once
// The fixture of the user-interface tests: the per-user settings file as a test sets it up
// before the program starts, one OrvaneRemote.exe, and its main window's controls.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "app/win/ui_tests/orvane_process.hpp"
#include "app/win/ui_tests/window_probe.hpp"

namespace ovwin {

constexpr const wchar_t* kStarting = L"Starting\u2026";
constexpr std::wstring_view kCaptureFailed = L"Screen capture failed: ";

class OrvaneUiTest : public ::testing::Test {
  protected:
    // The settings file's bytes before the start; nullopt removes the file.
    void writeSettings(const std::optional<std::string>& text);
    std::string readSettings() const;

    // Starts the program and waits for its main window; fails the test if it does not come.
    void launch(const LaunchOptions& options = {});
    HWND control(int id) const { return GetDlgItem(main_, id); }
    std::wstring status() const;
    // Waits until the status label no longer shows "Starting…".
    std::wstring settledStatus();
    // The program's DPI, read from its own layout: the ID label is 300 units wide. (Wine
    // answers GetDpiForWindow for another program's window with the asking program's DPI.)
    int dpi() const;

    // Partner and PIN typed in, then "Connect" pressed.
    void connect(const std::wstring& partner, const std::wstring& pin);
    // The viewer window the program opened last, waiting for it.
    HWND viewerWindow();
    // "127.0.0.1:port" of the program's own host.
    std::wstring ownHostAddress() const;
    // Connects a viewer of the program to the program's own host on this machine, by
    // ownHostAddress or the partner text given.
    HWND connectToOwnHost();
    HWND connectToOwnHost(const std::wstring& partner);
    // Waits for the host's verdict on the viewer just connected: the status text once it
    // starts with "Screen capture failed: " (or whatever it shows when the time is up). The
    // banner's place is kept if it was seen meanwhile.
    std::wstring hostOutcome(std::optional<RECT>* bannerSeen = nullptr);
    // Where the banner belongs at the main window's DPI.
    RECT expectedBanner() const;
    // What the program showed and logged, for the message of a failed expectation.
    std::string diagnostics() const;

    std::unique_ptr<OrvaneProcess> app_;
    HWND main_ = nullptr;
};

// "ABCDE-FGHJK": two groups of five characters of the host-ID alphabet.
bool isDisplayHostId(const std::wstring& text);
bool isSixDigitPin(const std::wstring& text);

}  // namespace ovwin
