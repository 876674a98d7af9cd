/*
 * Checks the exact INPUT records that input events turn into, then the effect of absolute moves on
 * the real cursor. The fixture puts a real InputInjector in front of a SendInputOutput whose
 * sender copies each batch into calls_, so those tests send nothing to the desktop. The last test
 * uses the default sender and does move the cursor, and it skips itself where there is no usable
 * desktop.
 */
#include "input/win/sendinput_output.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "input/input_event.hpp"
#include "input/input_injector.hpp"

namespace ovwin {
namespace {

using Batch = std::vector<INPUT>;

// One injector serves a whole test, so keys and buttons pressed by one inject call are still held
// at the next. Only the recorded calls are cleared in between, which is what lets a test press
// several things and then look at releaseAll alone.
class SendInputOutputTest : public ::testing::Test {
  protected:
    // The inputs of each SendInput call that this event alone caused.
    std::vector<Batch> inject(const ov::InputEvent& event) {
        calls_.clear();
        injector_.inject(event);
        return calls_;
    }
    std::vector<Batch> releaseAll() {
        calls_.clear();
        injector_.releaseAll();
        return calls_;
    }
    // The only input of the only call.
    INPUT only(const std::vector<Batch>& calls) {
        // These are EXPECT checks because ASSERT cannot be used in a function that returns a
        // value. The test therefore runs on after a failure, and the zeroed INPUT below keeps it
        // from indexing an empty batch.
        EXPECT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls.empty() ? 0u : calls[0].size(), 1u);
        return calls.empty() || calls[0].empty() ? INPUT{} : calls[0][0];
    }

    // Declared before injector_, so it is destroyed after it and the recording function never
    // outlives the vector it writes to.
    std::vector<Batch> calls_;
    ov::InputInjector injector_{std::make_unique<SendInputOutput>(
        [this](std::span<INPUT> inputs) { calls_.emplace_back(inputs.begin(), inputs.end()); })};
};

// The defaults of zero also check that button and wheel inputs carry no coordinates.
void expectMouse(const INPUT& input, DWORD flags, DWORD data = 0, LONG dx = 0, LONG dy = 0) {
    EXPECT_EQ(input.type, DWORD(INPUT_MOUSE));
    EXPECT_EQ(input.mi.dwFlags, flags);
    EXPECT_EQ(input.mi.mouseData, data);
    EXPECT_EQ(input.mi.dx, dx);
    EXPECT_EQ(input.mi.dy, dy);
}

void expectKey(const INPUT& input, WORD virtualKey, WORD scan, DWORD flags) {
    EXPECT_EQ(input.type, DWORD(INPUT_KEYBOARD));
    EXPECT_EQ(input.ki.wVk, virtualKey);
    EXPECT_EQ(input.ki.wScan, scan);
    EXPECT_EQ(input.ki.dwFlags, flags);
}

TEST_F(SendInputOutputTest, MoveIsOneAbsoluteInput) {
    // 0x8001 is MOUSEEVENTF_MOVE with MOUSEEVENTF_ABSOLUTE. Half of 65535 is 32767.5, which rounds
    // up to 32768.
    expectMouse(only(inject(ov::moveEvent(1.0f, 0.5f))), 0x8001, 0, 65535, 32768);
}

TEST_F(SendInputOutputTest, ButtonsAreAMoveThenAButtonInputWithoutCoordinates) {
    struct Case {
        uint8_t button;
        bool down;
        DWORD flags, data;
    };
    // The flags are written as numbers, so the table does not repeat the constants used by the
    // code under test. The last row sends the unknown button 9 and expects the release of
    // XBUTTON2.
    const Case cases[] = {
        {0, true, 0x02, 0}, {0, false, 0x04, 0},  {1, true, 0x08, 0}, {1, false, 0x10, 0},
        {2, true, 0x20, 0}, {2, false, 0x40, 0},  {3, true, 0x80, 1}, {3, false, 0x100, 1},
        {4, true, 0x80, 2}, {9, false, 0x100, 2},
    };
    for (const Case& c : cases) {
        // The position travels in a separate move ahead of the button, so (0.0, 1.0) shows up as 0
        // and 65535 in the first call only.
        const auto calls = inject(ov::buttonEvent(0.0f, 1.0f, c.button, c.down));
        ASSERT_EQ(calls.size(), 2u);
        ASSERT_EQ(calls[0].size(), 1u);
        ASSERT_EQ(calls[1].size(), 1u);
        expectMouse(calls[0][0], 0x8001, 0, 0, 65535);
        expectMouse(calls[1][0], c.flags, c.data);
    }
}

TEST_F(SendInputOutputTest, WheelNotchesAreWheelDeltas) {
    // A notch of 40.0 becomes 120, a factor of three, so 13.0 gives 39. The horizontal case also
    // flips the sign: -40.0 becomes +120.
    expectMouse(only(inject(ov::wheelEvent(0, 40.0f))), MOUSEEVENTF_WHEEL, 120);
    expectMouse(only(inject(ov::wheelEvent(0, -40.0f))), MOUSEEVENTF_WHEEL, DWORD(-120));
    expectMouse(only(inject(ov::wheelEvent(-40.0f, 0))), MOUSEEVENTF_HWHEEL, 120);
    expectMouse(only(inject(ov::wheelEvent(0, 13.0f))), MOUSEEVENTF_WHEEL, 39);
}

TEST_F(SendInputOutputTest, KeysCarryTheirScanCodeAndExtendedFlag) {
    const WORD rightCtrlScan = static_cast<WORD>(MapVirtualKeyW(VK_RCONTROL, MAPVK_VK_TO_VSC));
    const WORD returnScan = static_cast<WORD>(MapVirtualKeyW(VK_RETURN, MAPVK_VK_TO_VSC));
    EXPECT_EQ(returnScan, 0x1C);
    expectKey(only(inject(ov::keyEvent(54, true, 0))), VK_RCONTROL, rightCtrlScan,
              KEYEVENTF_EXTENDEDKEY);
    expectKey(only(inject(ov::keyEvent(54, false, 0))), VK_RCONTROL, rightCtrlScan,
              KEYEVENTF_EXTENDEDKEY | KEYEVENTF_KEYUP);
    expectKey(only(inject(ov::keyEvent(76, true, 0))), VK_RETURN, returnScan, 0);
    expectKey(only(inject(ov::keyEvent(0, true, 0))), 'A', 0x1E, 0);
    // These two codes lead to no SendInput call at all, rather than to an input with key 0.
    EXPECT_TRUE(inject(ov::keyEvent(10, true, 0)).empty());
    EXPECT_TRUE(inject(ov::keyEvent(63, true, 0)).empty());
}

TEST_F(SendInputOutputTest, TextIsOneCallOfUnicodePressesAndReleases) {
    // The two UTF-8 bytes are one character, U+00E9, and one UTF-16 unit: a press and a release.
    const auto calls = inject(ov::textEvent("\xC3\xA9"));
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].size(), 2u);
    expectKey(calls[0][0], 0, 0x00E9, KEYEVENTF_UNICODE);
    expectKey(calls[0][1], 0, 0x00E9, KEYEVENTF_UNICODE | KEYEVENTF_KEYUP);

    // U+1F600 needs the surrogates D83D and DE00. Each is pressed and released before the next, so
    // the presses sit at indexes 0 and 2.
    const auto pair = inject(ov::textEvent("\xF0\x9F\x98\x80"));
    ASSERT_EQ(pair.size(), 1u);
    ASSERT_EQ(pair[0].size(), 4u);
    EXPECT_EQ(pair[0][0].ki.wScan, 0xD83D);
    EXPECT_EQ(pair[0][2].ki.wScan, 0xDE00);

    EXPECT_TRUE(inject(ov::textEvent("")).empty());
}

TEST_F(SendInputOutputTest, ReleaseAllSendsKeyUpsThenButtonUps) {
    inject(ov::keyEvent(123, true, 0));  // left arrow
    inject(ov::keyEvent(0, true, 0));    // 'A'
    inject(ov::buttonEvent(0, 0, 1, true));
    inject(ov::buttonEvent(0, 0, 3, true));
    inject(ov::buttonEvent(0, 0, 4, true));
    // Five things are held, so five calls are expected. The moves sent along with the button
    // presses were recorded earlier and are cleared here.
    const auto calls = releaseAll();
    ASSERT_EQ(calls.size(), 5u);
    expectKey(calls[0][0], VK_LEFT, static_cast<WORD>(MapVirtualKeyW(VK_LEFT, MAPVK_VK_TO_VSC)),
              KEYEVENTF_KEYUP | KEYEVENTF_EXTENDEDKEY);
    expectKey(calls[1][0], 'A', 0x1E, KEYEVENTF_KEYUP);
    expectMouse(calls[2][0], MOUSEEVENTF_RIGHTUP);
    // The extra buttons come up too, or Windows keeps them pressed after the session.
    expectMouse(calls[3][0], MOUSEEVENTF_XUP, XBUTTON1);
    expectMouse(calls[4][0], MOUSEEVENTF_XUP, XBUTTON2);
}

// The desktop cursor after each absolute move lands on the pixel the fraction names.
TEST(SendInputDesktop, AbsoluteMovesPlaceTheCursor) {
    const int width = GetSystemMetrics(SM_CXSCREEN);
    const int height = GetSystemMetrics(SM_CYSCREEN);
    if (width <= 1 || height <= 1) {
        GTEST_SKIP() << "no desktop to move the cursor on";
    }
    // The position itself is not compared with anything; the call shows whether this session may
    // read the cursor.
    POINT before{};
    if (!GetCursorPos(&before)) {
        GTEST_SKIP() << "GetCursorPos fails: no interactive desktop";
    }
    SendInputOutput output;
    const float fractions[][2] = {{0.0f, 0.0f}, {1.0f, 1.0f}, {0.25f, 0.75f}, {0.5f, 0.1f}};
    for (const auto& f : fractions) {
        const auto ax = static_cast<int32_t>(std::lroundf(f[0] * ov::kAbsoluteMax));
        const auto ay = static_cast<int32_t>(std::lroundf(f[1] * ov::kAbsoluteMax));
        output.mouseMoveAbsolute(ax, ay);
        POINT at{};
        ASSERT_TRUE(GetCursorPos(&at));
        // The full range ends on the last pixel, hence width - 1. On a 1920 pixel screen, 0.25
        // becomes 16384 and then about 479.8; one pixel of tolerance covers the rounding to a
        // whole pixel.
        const double expectedX = double(ax) * (width - 1) / ov::kAbsoluteMax;
        const double expectedY = double(ay) * (height - 1) / ov::kAbsoluteMax;
        EXPECT_LE(std::abs(at.x - expectedX), 1.0) << f[0] << " of " << width;
        EXPECT_LE(std::abs(at.y - expectedY), 1.0) << f[1] << " of " << height;
    }
}

}  // namespace
}  // namespace ovwin
