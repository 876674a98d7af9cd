/*
 * Feeds hand-built window messages to forwardInputMessage and compares the events that reach the
 * sink. Two tests go further and inject those events into an InputInjector with a RecordingOutput,
 * which checks the whole way from a viewer message to the host's input. Key state is faked per
 * thread with HeldKeys, and only the capture test needs a real window.
 */
#include "input/win/viewer_input.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "input/input_event.hpp"
#include "input/input_injector.hpp"
#include "input/key_codes.hpp"
#include "input/recording_output.hpp"

namespace ovwin {
namespace {

// lParam of a key message: repeat count 1, the scan code, the extended-key flag.
LPARAM keyParam(UINT scan, bool extended) {
    // Right Ctrl, scan code 0x1D and extended, gives 0x011D0001.
    return LPARAM(1) | LPARAM(scan) << 16 | (extended ? LPARAM(1) << 24 : 0);
}

// Each coordinate is cut to 16 bits the way Windows packs it, so -20 is stored as 0xFFEC and read
// back as -20.
LPARAM cursorParam(int x, int y) {
    return MAKELPARAM(static_cast<WORD>(static_cast<SHORT>(x)),
                      static_cast<WORD>(static_cast<SHORT>(y)));
}

// Sets the thread's key state that GetKeyState reports, and clears it again afterwards.
class HeldKeys {
  public:
    // Only the listed entries are set. A test must therefore name the generic code, such as
    // VK_SHIFT, which currentModifiers asks for, and not just the left or right key.
    explicit HeldKeys(std::initializer_list<int> keys) {
        std::array<BYTE, 256> state{};
        for (int key : keys) {
            state[key] = 0x80;
        }
        SetKeyboardState(state.data());
    }
    // The key state belongs to the thread and would outlast the test, adding modifiers to the
    // events of later ones.
    ~HeldKeys() {
        std::array<BYTE, 256> none{};
        SetKeyboardState(none.data());
    }
};

// Collects what one message produces. The sink runs inside forwardInputMessage, so events_ is
// complete when the call returns, and forward clears it first so that a test sees just its own
// message.
class ViewerInputTest : public ::testing::Test {
  protected:
    std::vector<ov::InputEvent> forward(UINT message, WPARAM wParam, LPARAM lParam,
                                        bool handled = true) {
        events_.clear();
        // The null window means that left-button messages leave the mouse capture alone here.
        EXPECT_EQ(forwardInputMessage(sink_, picture_, nullptr, message, wParam, lParam), handled)
            << std::hex << message;
        return events_;
    }

    // 1920 x 1080 in a 1000 x 500 client area: bands of 56 pixels left and right.
    ov::PictureRect picture_ = ov::letterboxRect(1000, 500, 1920, 1080);
    std::vector<ov::InputEvent> events_;
    InputEventSink sink_ = [this](const ov::InputEvent& e) { events_.push_back(e); };
};

using Events = std::vector<ov::InputEvent>;

TEST_F(ViewerInputTest, MouseMessagesBecomePositionsInThePicture) {
    // The picture starts at x = 56 and is 888 wide, so 500 gives (500 - 56) / 888 = 0.5, and 125
    // of 500 gives 0.25.
    EXPECT_EQ(forward(WM_MOUSEMOVE, 0, cursorParam(500, 125)), Events{ov::moveEvent(0.5f, 0.25f)});
    // x = 10 lies in the left band and is held to 0.0; 990 below lies in the right band and is
    // held to 1.0.
    EXPECT_EQ(forward(WM_LBUTTONDOWN, MK_LBUTTON, cursorParam(10, 250)),
              Events{ov::buttonEvent(0.0f, 0.5f, ov::kButtonLeft, true)});
    EXPECT_EQ(forward(WM_LBUTTONUP, 0, cursorParam(990, 250)),
              Events{ov::buttonEvent(1.0f, 0.5f, ov::kButtonLeft, false)});
    // Negative coordinates check the signed reading of lParam: taken as unsigned, they would land
    // at the far edge.
    EXPECT_EQ(forward(WM_RBUTTONDOWN, 0, cursorParam(-20, -1)),
              Events{ov::buttonEvent(0.0f, 0.0f, ov::kButtonRight, true)});
    EXPECT_EQ(forward(WM_RBUTTONUP, 0, cursorParam(56, 0)),
              Events{ov::buttonEvent(0.0f, 0.0f, ov::kButtonRight, false)});
    // 944 is 56 + 888, the right edge of the picture, and 600 is below the client area.
    EXPECT_EQ(forward(WM_MBUTTONDOWN, 0, cursorParam(944, 600)),
              Events{ov::buttonEvent(1.0f, 1.0f, ov::kButtonMiddle, true)});
    EXPECT_EQ(forward(WM_MBUTTONUP, 0, cursorParam(944, 600)),
              Events{ov::buttonEvent(1.0f, 1.0f, ov::kButtonMiddle, false)});
}

TEST_F(ViewerInputTest, WheelDeltasBecomeNotchesOfForty) {
    EXPECT_EQ(forward(WM_MOUSEWHEEL, MAKEWPARAM(0, 120), 0), Events{ov::wheelEvent(0, 40.0f)});
    // The delta is the signed high word of wParam: -240 is two notches, hence -80.0.
    EXPECT_EQ(forward(WM_MOUSEWHEEL, MAKEWPARAM(0, WORD(-240)), 0),
              Events{ov::wheelEvent(0, -80.0f)});
    EXPECT_EQ(forward(WM_MOUSEWHEEL, MAKEWPARAM(0, 30), 0), Events{ov::wheelEvent(0, 10.0f)});
    // A tilt to the right is a negative horizontal amount on the wire.
    EXPECT_EQ(forward(WM_MOUSEHWHEEL, MAKEWPARAM(0, 120), 0), Events{ov::wheelEvent(-40.0f, 0)});
}

// The two scalings must cancel: 120 becomes 40.0 on the wire and 120 again on the host. For the
// tilt the sign also flips twice, from 120 to -40.0 and back to 120.
TEST_F(ViewerInputTest, WheelOnAWindowsViewerIsOneWheelDeltaOnTheHost) {
    std::vector<std::string> log;
    ov::InputInjector host(std::make_unique<ov::testing::RecordingOutput>(log));
    for (const auto& e : forward(WM_MOUSEWHEEL, MAKEWPARAM(0, 120), 0)) {
        host.inject(e);
    }
    for (const auto& e : forward(WM_MOUSEHWHEEL, MAKEWPARAM(0, 120), 0)) {
        host.inject(e);
    }
    EXPECT_EQ(log, (std::vector<std::string>{"wheel 120", "hwheel 120"}));
}

TEST_F(ViewerInputTest, GenericModifiersResolveToTheirSide) {
    struct Case {
        WPARAM virtualKey;
        UINT scan;
        bool extended;
        uint16_t wireCode;
    };
    // The Shift rows differ in scan code, while the Ctrl, Alt and Enter pairs differ just in the
    // extended flag. The letter and the left Windows key have no generic form and pass through
    // unchanged.
    const Case cases[] = {
        {VK_SHIFT, 0x2A, false, 56},  {VK_SHIFT, 0x36, false, 60}, {VK_CONTROL, 0x1D, false, 55},
        {VK_CONTROL, 0x1D, true, 54}, {VK_MENU, 0x38, false, 58},  {VK_MENU, 0x38, true, 61},
        {VK_RETURN, 0x1C, false, 36}, {VK_RETURN, 0x1C, true, 76}, {'A', 0x1E, false, 0},
        {VK_LWIN, 0x5B, true, 59},
    };
    for (const Case& c : cases) {
        const auto events = forward(WM_KEYDOWN, c.virtualKey, keyParam(c.scan, c.extended));
        ASSERT_EQ(events.size(), 1u) << c.virtualKey;
        // The expected modifiers are 0 even for Shift and Ctrl, because the flags come from the
        // thread's key state, which these messages do not change.
        EXPECT_EQ(events[0], ov::keyEvent(c.wireCode, true, 0)) << c.virtualKey;
    }
}

TEST_F(ViewerInputTest, ModifierFlagsComeFromTheKeyState) {
    {
        HeldKeys held{VK_SHIFT, VK_LSHIFT};
        EXPECT_EQ(currentModifiers(), ov::kModifierShift);
    }
    {
        // Either Windows key is enough for the Control flag: the right one is used here and the
        // left one in the next block.
        HeldKeys held{VK_CONTROL, VK_RCONTROL, VK_MENU, VK_RWIN};
        EXPECT_EQ(currentModifiers(),
                  ov::kModifierCommand | ov::kModifierOption | ov::kModifierControl);
    }
    {
        HeldKeys held{VK_LWIN};
        EXPECT_EQ(currentModifiers(), ov::kModifierControl);
        const auto events = forward(WM_KEYDOWN, 'C', keyParam(0x2E, false));
        EXPECT_EQ(events, Events{ov::keyEvent(8, true, ov::kModifierControl)});
    }
    // Each block's HeldKeys has been destroyed by now, so this also checks that the state was
    // cleared.
    EXPECT_EQ(currentModifiers(), 0u);
}

TEST_F(ViewerInputTest, RightCtrlTravelsAs54AndIsInjectedAsExtendedRightCtrl) {
    std::vector<std::string> log;
    ov::InputInjector host(std::make_unique<ov::testing::RecordingOutput>(log));
    HeldKeys held{VK_CONTROL, VK_RCONTROL};
    const auto events = forward(WM_KEYDOWN, VK_CONTROL, keyParam(0x1D, true));
    // The key code keeps the side, 54 for right Ctrl, while the modifier flag is the same for both
    // sides.
    ASSERT_EQ(events, Events{ov::keyEvent(54, true, ov::kModifierCommand)});
    host.inject(events[0]);
    const auto enter = forward(WM_KEYDOWN, VK_RETURN, keyParam(0x1C, true));
    ASSERT_EQ(enter.size(), 1u);
    EXPECT_EQ(enter[0].key, ov::kWireKeyKeypadEnter);
    host.inject(enter[0]);
    EXPECT_EQ(log, (std::vector<std::string>{"key 0xA3 ext down", "key 0x0D down"}));
}

TEST_F(ViewerInputTest, KeyMessagesOfEveryKindAreForwarded) {
    // Alt is not in the faked key state, so the event has no Option flag although this is a system
    // key message.
    EXPECT_EQ(forward(WM_SYSKEYDOWN, VK_F4, keyParam(0x3E, false)),
              Events{ov::keyEvent(118, true, 0)});
    EXPECT_EQ(forward(WM_SYSKEYUP, VK_F4, keyParam(0x3E, false)),
              Events{ov::keyEvent(118, false, 0)});
    EXPECT_EQ(forward(WM_KEYUP, VK_SPACE, keyParam(0x39, false)),
              Events{ov::keyEvent(49, false, 0)});
    // Auto-repeat: the same press again.
    EXPECT_EQ(forward(WM_KEYDOWN, VK_SPACE, keyParam(0x39, false) | LPARAM(1) << 30),
              Events{ov::keyEvent(49, true, 0)});
}

TEST_F(ViewerInputTest, KeysWithoutAWireCodeAndOtherMessagesSendNothing) {
    // F16 and the menu key send no event but still count as handled, so they do not reach
    // DefWindowProcW either.
    EXPECT_EQ(forward(WM_KEYDOWN, VK_F16, keyParam(0x67, false)), Events{});
    EXPECT_EQ(forward(WM_KEYDOWN, VK_APPS, keyParam(0x5D, true)), Events{});
    EXPECT_EQ(forward(WM_SYSCHAR, 'x', keyParam(0x2D, false)), Events{});
    // Returning false leaves these messages to the window's default handling.
    EXPECT_EQ(forward(WM_CHAR, 'x', keyParam(0x2D, false), false), Events{});
    EXPECT_EQ(forward(WM_PAINT, 0, 0, false), Events{});
}

TEST_F(ViewerInputTest, LeftButtonCapturesTheMouseUntilItsRelease) {
    // SetCapture needs a real window of the calling thread. This one is never shown, and the test
    // is skipped where none can be created.
    HWND window = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    if (!window) {
        GTEST_SKIP() << "cannot create a window: " << GetLastError();
    }
    // Called directly because forward passes a null window, which would skip the capture. With
    // both parameters 0 the cursor is at (0, 0), which does not matter here.
    EXPECT_TRUE(forwardInputMessage(sink_, picture_, window, WM_LBUTTONDOWN, 0, 0));
    EXPECT_EQ(GetCapture(), window);
    EXPECT_TRUE(forwardInputMessage(sink_, picture_, window, WM_LBUTTONUP, 0, 0));
    EXPECT_EQ(GetCapture(), nullptr);
    DestroyWindow(window);
}

}  // namespace
}  // namespace ovwin
