// The settings file, the command-line switch and the server variable as the running program
// uses them, and "Connect" with its checks, its setting and the connection it opens.

#include <ostream>
#include <string>
#include <utility>

#include "app/win/app_context.hpp"
#include "app/win/ui_tests/ui_test_fixture.hpp"
#include "base/win/wide_text.hpp"
#include "media/win/check_hr.hpp"
#include "view/win/window_layout.hpp"

namespace ovwin {
namespace {

constexpr const wchar_t* kMissingPartner = L"Enter the partner's ID (or IP address) and PIN.";
constexpr const wchar_t* kHostEnded = L"The host ended the session.";
constexpr const wchar_t* kWrongPin = L"Wrong PIN.";

// What the host says when Wine's missing desktop duplication sends it to GDI.
constexpr const char* kGdiCaptureLine =
    "[host] capture: GDI (desktop duplication: DuplicateOutput failed (0x80004001)";

using SettingsUiTest = OrvaneUiTest;

bool debugLineStartingWith(const OrvaneProcess& app, std::string_view prefix) {
    for (const std::string& line : app.debugLines()) {
        if (line.rfind(prefix, 0) == 0)
            return true;
    }
    return false;
}

struct AllowControlCase {
    const char* name;
    std::optional<std::string> settings;
    bool ticked;
};

void PrintTo(const AllowControlCase& c, std::ostream* out) {
    *out << c.name;
}

class AllowControlSetting : public SettingsUiTest,
                            public ::testing::WithParamInterface<AllowControlCase> {};

TEST_P(AllowControlSetting, DecidesTheCheckBoxAtStartUp) {
    writeSettings(GetParam().settings);
    launch();
    EXPECT_EQ(SendMessageW(control(ov::kAllowControlId), BM_GETCHECK, 0, 0),
              GetParam().ticked ? BST_CHECKED : BST_UNCHECKED);
}

INSTANTIATE_TEST_SUITE_P(
    Values, AllowControlSetting,
    ::testing::Values(AllowControlCase{"Zero", "[host]\r\nallowControl=0\r\n", false},
                      AllowControlCase{"Seven", "[host]\r\nallowControl=7\r\n", true},
                      AllowControlCase{"MissingKey", "[client]\r\nlastTarget=x\r\n", true},
                      AllowControlCase{"MissingFile", std::nullopt, true}),
    [](const auto& instance) { return std::string(instance.param.name); });

TEST_F(SettingsUiTest, ShareClipboardSettingDecidesItsCheckBoxAtStartUp) {
    for (const AllowControlCase& c :
         {AllowControlCase{"Zero", "[host]\r\nshareClipboard=0\r\n", false},
          AllowControlCase{"OnlyAllowControlOff", "[host]\r\nallowControl=0\r\n", true},
          AllowControlCase{"MissingFile", std::nullopt, true}}) {
        writeSettings(c.settings);
        launch();
        EXPECT_EQ(SendMessageW(control(ov::kShareClipboardId), BM_GETCHECK, 0, 0),
                  c.ticked ? BST_CHECKED : BST_UNCHECKED)
            << c.name;
        app_.reset();
    }
}

TEST_F(SettingsUiTest, CheckBoxWritesOneAndZero) {
    for (const auto& [id, key] :
         {std::pair{ov::kAllowControlId, std::string("allowControl")},
          std::pair{ov::kShareClipboardId, std::string("shareClipboard")}}) {
        writeSettings(std::nullopt);
        launch();
        HWND box = control(id);
        click(box);
        EXPECT_TRUE(waitUntil([&] { return readSettings().find(key + "=0") != std::string::npos; }))
            << readSettings();
        EXPECT_EQ(SendMessageW(box, BM_GETCHECK, 0, 0), BST_UNCHECKED);
        click(box);
        EXPECT_TRUE(waitUntil([&] { return readSettings().find(key + "=1") != std::string::npos; }))
            << readSettings();
        EXPECT_EQ(SendMessageW(box, BM_GETCHECK, 0, 0), BST_CHECKED);
        app_.reset();
    }
}

TEST_F(SettingsUiTest, LastTargetOf200CharactersComesBackAs127) {
    std::string target;
    for (int i = 0; i < 200; ++i)
        target += char('a' + i % 26);
    writeSettings("[client]\r\nlastTarget=" + target + "\r\n");
    launch();
    EXPECT_EQ(toUtf8(textOf(control(ov::kPartnerFieldId))), target.substr(0, 127));
}

TEST_F(SettingsUiTest, PartnerOfOnlySpacesShowsTheBoxAndWritesNothing) {
    const std::string before = "[client]\r\nlastTarget=10.0.0.5\r\n";
    writeSettings(before);
    launch();
    connect(L"     ", L"123456");
    HWND box = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (box = findMessageBox(app_->id(), main_)) != nullptr; }));
    EXPECT_EQ(messageBoxText(box), kMissingPartner);
    EXPECT_EQ(captionOf(box), L"Orvane Remote");
    answerMessageBox(box);
    EXPECT_TRUE(waitUntil([&] { return !IsWindow(box); }));
    EXPECT_EQ(readSettings(), before);
    EXPECT_TRUE(topWindows(app_->id(), kViewerWindowClass).empty());
    EXPECT_EQ(textOf(control(ov::kPartnerFieldId)), L"     ");  // the fields keep their text
}

TEST_F(SettingsUiTest, MissingPinShowsTheBox) {
    launch();
    connect(L"10.0.0.5", L"");
    HWND box = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (box = findMessageBox(app_->id(), main_)) != nullptr; }));
    EXPECT_EQ(messageBoxText(box), kMissingPartner);
    answerMessageBox(box);
}

TEST_F(SettingsUiTest, EnterInAFieldPressesConnect) {
    writeSettings(std::nullopt);
    launch();
    HWND field = control(ov::kPinFieldId);
    SetForegroundWindow(main_);
    pressKey(field, VK_RETURN);
    HWND box = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (box = findMessageBox(app_->id(), main_)) != nullptr; }));
    EXPECT_EQ(messageBoxText(box), kMissingPartner);
    answerMessageBox(box);
}

TEST_F(SettingsUiTest, AddressWithTrailingSpacesIsSavedWithThemAndConnectsWithout) {
    writeSettings(std::nullopt);
    launch();
    const std::wstring address = ownHostAddress();
    HWND viewer = connectToOwnHost(address + L"   ");
    ASSERT_TRUE(viewer) << "no viewer window";
    EXPECT_NE(readSettings().find("lastTarget=" + toUtf8(address) + "   \r\n"), std::string::npos)
        << readSettings();
    // The title is the target, then perhaps three spaces and a statistics line.
    const std::wstring title = captionOf(viewer);
    const std::wstring named = L"Orvane Remote \u2014 " + address;
    EXPECT_TRUE(title == named ||
                (startsWith(title, named + L"   ") && title.size() > named.size() + 3 &&
                 title[named.size() + 3] != L' '))
        << toUtf8(title);
    // The host admitted it: the address reached it without the spaces.
    EXPECT_TRUE(waitUntil([&] {
        for (const std::string& line : app_->debugLines()) {
            if (line.rfind("[host] REMOTE SESSION ACTIVE: direct 127.0.0.1:", 0) == 0)
                return true;
        }
        return false;
    })) << diagnostics();
}

// Each "Connect" opens a viewer of its own: refused by the host one after the other, each
// shows its own warning, and closing one leaves the other and the host side as they are.
TEST_F(SettingsUiTest, TwoConnectsOpenTwoIndependentViewers) {
    writeSettings(std::nullopt);
    launch();
    const std::wstring status = settledStatus();
    const std::wstring pin = textOf(control(ov::kPinLabelId));
    const std::wstring wrong = pin == L"000000" ? L"111111" : L"000000";
    const auto viewerWithBox = [&](HWND except) {
        HWND found = nullptr;
        waitUntil([&] {
            for (HWND viewer : topWindows(app_->id(), kViewerWindowClass)) {
                if (viewer != except && findMessageBox(app_->id(), viewer))
                    found = viewer;
            }
            return found != nullptr;
        });
        return found;
    };
    connect(ownHostAddress(), wrong);
    HWND first = viewerWithBox(nullptr);
    ASSERT_TRUE(first) << diagnostics();
    connect(ownHostAddress(), wrong);
    HWND second = viewerWithBox(first);
    ASSERT_TRUE(second) << diagnostics();
    EXPECT_EQ(messageBoxText(findMessageBox(app_->id(), first)), kWrongPin);
    EXPECT_EQ(messageBoxText(findMessageBox(app_->id(), second)), kWrongPin);

    // The later box runs inside the earlier one's modal loop: it is answered first.
    answerMessageBox(findMessageBox(app_->id(), second));
    EXPECT_TRUE(waitUntil([&] { return !IsWindow(second); })) << "the second viewer stays";
    EXPECT_TRUE(IsWindow(first));
    EXPECT_TRUE(findMessageBox(app_->id(), first));
    answerMessageBox(findMessageBox(app_->id(), first));
    EXPECT_TRUE(waitUntil([&] { return !IsWindow(first); })) << "the first viewer stays";
    EXPECT_TRUE(IsWindowVisible(main_));
    EXPECT_EQ(status, this->status());
}

// Without desktop duplication (Wine) the host captures through GDI, and without an H.264
// encoder (Wine again) it ends each session it admits: the viewer is told the session ended
// and the main window shows which step failed.
TEST_F(SettingsUiTest, CaptureFailureEndsTheSessionAndShowsTheStep) {
    writeSettings(std::nullopt);
    launch();
    settledStatus();
    HWND viewer = connectToOwnHost();
    ASSERT_TRUE(viewer);
    std::optional<RECT> banner;
    const std::wstring shown = hostOutcome(&banner);
    if (startsWith(shown, L"Being controlled ("))
        GTEST_SKIP() << "this system captures its screen: " << toUtf8(shown);
    ASSERT_EQ(toUtf8(shown),
              toUtf8(kCaptureFailed) + ov::hrFailureText("H.264 encoder", int32_t(0x80040154)))
        << diagnostics();
    EXPECT_TRUE(debugLineStartingWith(*app_, kGdiCaptureLine)) << diagnostics();

    HWND box = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (box = findMessageBox(app_->id(), viewer)) != nullptr; }));
    EXPECT_EQ(messageBoxText(box), kHostEnded);
    EXPECT_EQ(captionOf(box), L"Orvane Remote");
    answerMessageBox(box);
    EXPECT_TRUE(waitUntil([&] { return !IsWindow(viewer); })) << "the viewer stays open";

    // Shown while the session lasted (the capture set-up takes a while), hidden at its end.
    ASSERT_TRUE(banner) << "the banner never showed";
    const RECT want = expectedBanner();
    EXPECT_EQ(banner->left, want.left);
    EXPECT_EQ(banner->top, want.top);
    EXPECT_EQ(widthOf(*banner), widthOf(want));
    EXPECT_EQ(heightOf(*banner), heightOf(want));
    HWND bannerWindow = findTopWindow(app_->id(), kBannerWindowClass);
    EXPECT_TRUE(waitUntil([&] { return !IsWindowVisible(bannerWindow); }));
}

TEST_F(SettingsUiTest, SyntheticInsideALongerArgumentSkipsTheScreen) {
    launch({L"x--synthetic-please"});
    HWND viewer = connectToOwnHost();
    ASSERT_TRUE(viewer);
    const std::wstring outcome = hostOutcome();
    if (startsWith(outcome, L"Being controlled ("))
        GTEST_SKIP() << "this system encodes H.264, so no failure tells the two sources apart";
    // The test pattern needs no screen capture: without an encoder (Wine) the failure is the
    // encoder's, and no capture way was ever chosen.
    EXPECT_EQ(toUtf8(outcome),
              toUtf8(kCaptureFailed) + ov::hrFailureText("H.264 encoder", int32_t(0x80040154)))
        << diagnostics();
    EXPECT_FALSE(debugLineStartingWith(*app_, "[host] capture: ")) << diagnostics();
}

TEST_F(SettingsUiTest, SyntheticWithACapitalSIsNotTheSwitch) {
    launch({L"--Synthetic"});
    HWND viewer = connectToOwnHost();
    ASSERT_TRUE(viewer);
    const std::wstring outcome = hostOutcome();
    if (startsWith(outcome, L"Being controlled ("))
        GTEST_SKIP() << "this system captures its screen";
    // The screen, through GDI under Wine, up to the missing encoder.
    EXPECT_EQ(toUtf8(outcome),
              toUtf8(kCaptureFailed) + ov::hrFailureText("H.264 encoder", int32_t(0x80040154)))
        << diagnostics();
    EXPECT_TRUE(debugLineStartingWith(*app_, kGdiCaptureLine)) << diagnostics();
}

// The server URL shows in the host's status: what the built-in default gives, and what a
// usable value gives instead.
TEST_F(SettingsUiTest, ServerVariableEmptyOrTooLongSelectsTheDefault) {
    const auto statusWith = [&](std::optional<std::wstring> value) {
        LaunchOptions options;
        options.environment.emplace_back(L"ORVANE_SERVER", value);
        launch(options);
        const std::wstring shown = settledStatus();
        app_.reset();
        return shown;
    };
    const std::wstring byDefault = statusWith(std::nullopt);
    ASSERT_EQ(byDefault.rfind(L"Offline: ", 0), 0u) << toUtf8(byDefault);
    EXPECT_EQ(statusWith(L""), byDefault);
    const std::wstring prefix = L"ws://127.0.0.1:1/";
    EXPECT_EQ(statusWith(prefix + std::wstring(512 - prefix.size(), L'a')), byDefault);
    const std::wstring used = statusWith(prefix + std::wstring(511 - prefix.size(), L'a'));
    EXPECT_NE(used, byDefault) << "a 511-character value is used";
    EXPECT_EQ(used.rfind(L"Offline: ", 0), 0u) << toUtf8(used);
}

}  // namespace
}  // namespace ovwin

namespace ovwin {
namespace {

TEST_F(SettingsUiTest, ClosingTheMainWindowWhileAViewerWarnsEndsTheProgram) {
    launch();
    HWND viewer = connectToOwnHost();
    ASSERT_TRUE(viewer);
    HWND box = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (box = findMessageBox(app_->id(), viewer)) != nullptr; }));
    EXPECT_TRUE(app_->close());
    EXPECT_EQ(app_->exitCode(), 0u);
}

}  // namespace
}  // namespace ovwin
