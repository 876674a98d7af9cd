/*
 * Drives one running copy of the program from outside: it prepares the settings file, starts the
 * process, works its controls and reads back what they show. launch fills app_ and main_, which
 * the control, connection and diagnostic helpers rely on, so it must come before them, while
 * writeSettings belongs before launch. A connection runs from connect through viewerWindow to
 * hostOutcome. The waits outside launch do not fail a test when time runs out; they return the
 * last state seen, and the test has to check it.
 */
#include "app/win/ui_tests/ui_test_fixture.hpp"

#include <fstream>
#include <sstream>

#include "app/win/app_context.hpp"
#include "app/win/settings.hpp"
#include "base/win/wide_text.hpp"
#include "crypto/host_id.hpp"
#include "view/win/window_layout.hpp"

namespace ovwin {

void OrvaneUiTest::writeSettings(const std::optional<std::string>& text) {
    const std::wstring file = settingsFile();
    if (!text) {
        DeleteFileW(file.c_str());
        return;
    }
    // Binary mode keeps the \r\n pairs as given. The temporary stream closes at the end of the
    // statement, so the file is complete before a launch that follows.
    std::ofstream(file.c_str(), std::ios::binary | std::ios::trunc) << *text;
}

std::string OrvaneUiTest::readSettings() const {
    std::ifstream in(settingsFile().c_str(), std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

void OrvaneUiTest::launch(const LaunchOptions& options) {
    // The new process object is built before the old one is released, so a test that launches
    // twice resets app_ first.
    app_ = std::make_unique<OrvaneProcess>(options);
    ASSERT_TRUE(app_->started()) << "cannot start " << toUtf8(OrvaneProcess::programPath());
    main_ = app_->mainWindow();
    ASSERT_TRUE(main_) << "no main window";
    ASSERT_TRUE(waitUntil([&] { return IsWindowVisible(main_) != FALSE; }));
}

std::wstring OrvaneUiTest::status() const {
    return textOf(control(ov::kStatusLabelId));
}

std::wstring OrvaneUiTest::settledStatus() {
    waitUntil([&] { return status() != kStarting; });
    return status();
}

int OrvaneUiTest::dpi() const {
    // Index 2 must stay the ID label in the layout table, since its design width is compared with
    // the real one. A label of 300 units measured at 450 pixels gives one and a half times
    // kBaseDpi; a width of zero falls back to kBaseDpi.
    const ov::ControlItem& idLabel = ov::mainWindowControls()[2];
    const int width = widthOf(rectInParent(control(ov::kIdLabelId)));
    return width > 0 ? ov::mulDiv(width, ov::kBaseDpi, idLabel.width) : ov::kBaseDpi;
}

void OrvaneUiTest::connect(const std::wstring& partner, const std::wstring& pin) {
    // The texts are sent and the click is only posted, so both fields are handled before the
    // button. The call returns before the click has taken effect.
    setText(control(ov::kPartnerFieldId), partner);
    setText(control(ov::kPinFieldId), pin);
    click(control(ov::kConnectId));
}

HWND OrvaneUiTest::viewerWindow() {
    HWND viewer = nullptr;
    waitUntil([&] {
        const auto all = topWindows(app_->id(), kViewerWindowClass);
        viewer = all.empty() ? nullptr : all.front();
        return viewer != nullptr;
    });
    return viewer;
}

std::wstring OrvaneUiTest::ownHostAddress() const {
    return L"127.0.0.1:" + std::to_wstring(app_->hostPort());
}

HWND OrvaneUiTest::connectToOwnHost() {
    return connectToOwnHost(ownHostAddress());
}

HWND OrvaneUiTest::connectToOwnHost(const std::wstring& partner) {
    connect(partner, textOf(control(ov::kPinLabelId)));
    return viewerWindow();
}

std::wstring OrvaneUiTest::hostOutcome(std::optional<RECT>* bannerSeen) {
    // The banner is looked up once, before the wait, so its window must already exist, even if
    // hidden.
    HWND banner = findTopWindow(app_->id(), kBannerWindowClass);
    waitUntil([&] {
        // Only the first sighting is kept. It is sampled inside the poll because the banner is
        // hidden again when the session ends.
        if (bannerSeen && !*bannerSeen && banner && IsWindowVisible(banner)) {
            RECT at;
            GetWindowRect(banner, &at);
            *bannerSeen = at;
        }
        return startsWith(status(), kCaptureFailed);
    });
    return status();
}

RECT OrvaneUiTest::expectedBanner() const {
    RECT work;
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const ov::PixelRect at = ov::bannerRect(work.left, work.top, work.right, dpi());
    return {at.x, at.y, at.x + at.width, at.y + at.height};
}

std::string OrvaneUiTest::diagnostics() const {
    std::ostringstream out;
    out << "\nstatus: " << toUtf8(status());
    for (HWND viewer : topWindows(app_->id(), kViewerWindowClass)) {
        out << "\nviewer: " << toUtf8(captionOf(viewer));
        if (HWND box = findMessageBox(app_->id(), viewer))
            out << "\n  box: " << toUtf8(messageBoxText(box));
    }
    // Trailing newlines are cut off: "abc\n" keeps 2 + 1 = 3 characters. For a line of nothing but
    // newlines, npos + 1 wraps to 0 and leaves an empty line.
    for (const std::string& line : app_->debugLines())
        out << "\n" << std::string_view(line).substr(0, line.find_last_not_of('\n') + 1);
    return out.str();
}

bool isDisplayHostId(const std::wstring& text) {
    // The length is tested first, which keeps the index of the dash in range.
    if (text.size() != 2 * ov::kHostIdGroup + 1 || text[ov::kHostIdGroup] != L'-')
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (i == ov::kHostIdGroup)
            continue;
        // The range test must precede the narrowing to char: U+0141 would otherwise be cut to 0x41
        // and pass as "A".
        if (text[i] > 0x7F || ov::kHostIdAlphabet.find(char(text[i])) == std::string_view::npos)
            return false;
    }
    return true;
}

bool isSixDigitPin(const std::wstring& text) {
    return text.size() == 6 && text.find_first_not_of(L"0123456789") == std::wstring::npos;
}

}  // namespace ovwin
