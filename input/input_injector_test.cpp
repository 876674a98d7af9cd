/*
 * Checks InputInjector through the calls it makes on a RecordingOutput, which logs them as lines
 * of text. A test builds a wire event, injects it through the fixture, which empties the log
 * first, and compares the lines that come back. Held keys, the held-button mask and the wheel
 * fractions are read from the injector's getters instead. That state lives on between the events
 * of one test, so the order of injections within a test matters.
 */
#include "input/input_injector.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "input/input_event.hpp"
#include "input/key_codes.hpp"
#include "input/recording_output.hpp"
#include "input/virtual_keys.hpp"

namespace ov {
namespace {

using Log = std::vector<std::string>;

// GoogleTest builds a new fixture for each TEST_F, so a test starts with nothing held and both
// wheel fractions at zero.
class InputInjectorTest : public ::testing::Test {
  protected:
    // Injects and returns what the output received for this event alone.
    Log inject(const InputEvent& event) {
        log_.clear();
        injector_.inject(event);
        return log_;
    }
    Log releaseAll() {
        log_.clear();
        injector_.releaseAll();
        return log_;
    }
    Log press(uint16_t code) { return inject(keyEvent(code, true, 0)); }
    Log release(uint16_t code) { return inject(keyEvent(code, false, 0)); }
    Log wheel(float horizontal, float vertical) { return inject(wheelEvent(horizontal, vertical)); }

    // Must stay declared before injector_: members are built in declaration order, and the output
    // is handed log_ while injector_ is being built.
    Log log_;
    InputInjector injector_{std::make_unique<testing::RecordingOutput>(log_)};
};

TEST_F(InputInjectorTest, MovesScaleToAbsoluteUnitsAndClampToThePicture) {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float x, y;
        const char* expected;
    };
    // Negative and NaN fractions both fail the greater-than-zero test and give 0, and 1.7 is cut
    // to 1 before scaling. 0.75 is 49151.25 units and rounds down.
    const Case cases[] = {
        {0.0f, 0.0f, "move 0 0"},          {1.0f, 1.0f, "move 65535 65535"},
        {0.5f, 0.25f, "move 32768 16384"},  // 32767.5 rounds away from zero; 16383.75
        {-0.2f, 1.7f, "move 0 65535"},     {kNaN, 0.75f, "move 0 49151"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(inject(moveEvent(c.x, c.y)), Log{c.expected}) << c.x << " " << c.y;
    }
}

TEST_F(InputInjectorTest, ButtonMovesFirstThenPressesWithoutCoordinates) {
    EXPECT_EQ(inject(buttonEvent(0.25f, 0.75f, kButtonLeft, true)),
              (Log{"move 16384 49151", "button 0 down"}));
    EXPECT_EQ(injector_.heldButtons(), 1u);
    EXPECT_EQ(inject(buttonEvent(0.25f, 0.75f, kButtonLeft, false)),
              (Log{"move 16384 49151", "button 0 up"}));
    EXPECT_EQ(injector_.heldButtons(), 0u);
}

TEST_F(InputInjectorTest, ButtonsFourAndAboveAreTheSecondExtraButton) {
    EXPECT_EQ(inject(buttonEvent(0, 0, 3, true)).back(), "button 3 down");
    EXPECT_EQ(inject(buttonEvent(0, 0, 4, true)).back(), "button 4 down");
    EXPECT_EQ(inject(buttonEvent(0, 0, 200, true)).back(), "button 4 down");
    // The held mask keeps the button number mod 32: 200 is bit 8.
    EXPECT_EQ(injector_.heldButtons(), (1u << 3) | (1u << 4) | (1u << 8));
}

TEST_F(InputInjectorTest, OneNotchIsOneWheelDelta) {
    EXPECT_EQ(wheel(0, kWheelNotch), Log{"wheel 120"});
    EXPECT_EQ(wheel(0, -kWheelNotch), Log{"wheel -120"});
    // A Windows viewer sends a tilt to the right as a negative horizontal amount.
    EXPECT_EQ(wheel(-kWheelNotch, 0), Log{"hwheel 120"});
    EXPECT_EQ(wheel(kWheelNotch, kWheelNotch), (Log{"wheel 120", "hwheel -120"}));
}

TEST_F(InputInjectorTest, WheelOfThirteenIsThirtyNineUnits) {
    // The scale is kWheelDelta over kWheelNotch, here 3 units for each wire unit: 13 * 3 = 39
    // exactly, so the remainder can be compared with zero without a tolerance.
    EXPECT_EQ(wheel(0, 13.0f), Log{"wheel 39"});
    EXPECT_EQ(injector_.verticalRemainder(), 0.0);
}

TEST_F(InputInjectorTest, WheelFractionsCarryToTheNextEvent) {
    // 0.2 * 3 = 0.6 units truncates to zero, so nothing is sent and 0.6 is carried; the next 0.6
    // makes 1.2, which sends 1 and carries 0.2. The tolerance is needed because 0.2f has no exact
    // binary value.
    EXPECT_EQ(wheel(0, 0.2f), Log{});
    EXPECT_NEAR(injector_.verticalRemainder(), 0.6, 1e-6);
    EXPECT_EQ(wheel(0, 0.2f), Log{"wheel 1"});
    EXPECT_NEAR(injector_.verticalRemainder(), 0.2, 1e-6);
    // Truncation is toward zero on both sides, and each axis carries its own fraction.
    EXPECT_EQ(wheel(0.2f, -0.1f), Log{});
    // Vertical: 0.2 carried - 0.3 = -0.1. Horizontal: the sign flips, so 0.2 becomes -0.6, and the
    // second one below reaches -1.2, sending -1 and carrying -0.2.
    EXPECT_NEAR(injector_.verticalRemainder(), -0.1, 1e-6);
    EXPECT_NEAR(injector_.horizontalRemainder(), -0.6, 1e-6);
    EXPECT_EQ(wheel(0.2f, 0), Log{"hwheel -1"});
    EXPECT_NEAR(injector_.horizontalRemainder(), -0.2, 1e-6);
}

TEST_F(InputInjectorTest, WheelAmountsOutOfRangeNeitherOverflowNorPoisonTheRemainder) {
    wheel(0, 0.2f);
    EXPECT_EQ(wheel(std::numeric_limits<float>::infinity(), std::nanf("")), Log{});
    EXPECT_NEAR(injector_.verticalRemainder(), 0.6, 1e-6);
    EXPECT_EQ(injector_.horizontalRemainder(), 0.0);
    // The step is clamped to the largest 32-bit value. A double near 3e30 has no fractional bits,
    // so the carried 0.6 is absorbed and the new remainder is zero.
    EXPECT_EQ(wheel(-1e30f, 1e30f), (Log{"wheel 2147483647", "hwheel 2147483647"}));
    EXPECT_EQ(wheel(0, 0.2f), Log{});  // the huge amount left no fraction behind
    EXPECT_NEAR(injector_.verticalRemainder(), 0.6, 1e-6);
}

TEST_F(InputInjectorTest, AutoRepeatIsHeldOnceAndOneReleaseFreesIt) {
    EXPECT_EQ(press(0), Log{"key 0x41 down"});  // wire 0 is 'A'
    // The repeat still reaches the output, but the held list takes a key just once; a second entry
    // would make releaseAll send a second release.
    EXPECT_EQ(press(0), Log{"key 0x41 down"});
    EXPECT_EQ(injector_.heldKeys(), std::vector<uint32_t>{vk::LetterA});
    EXPECT_EQ(release(0), Log{"key 0x41 up"});
    EXPECT_TRUE(injector_.heldKeys().empty());
}

TEST_F(InputInjectorTest, RightCommandIsRightCtrlWithTheExtendedFlag) {
    EXPECT_EQ(press(kWireKeyRightCommand), Log{"key 0xA3 ext down"});
    EXPECT_EQ(release(kWireKeyRightCommand), Log{"key 0xA3 ext up"});
}

TEST_F(InputInjectorTest, KeypadEnterIsReturnWithoutTheExtendedFlag) {
    EXPECT_EQ(press(kWireKeyKeypadEnter), Log{"key 0x0D down"});
}

TEST_F(InputInjectorTest, CodesWithoutAWindowsKeyAreIgnored) {
    for (uint16_t code : {10, 63, 64, 72, 106, 0xFFFF}) {
        EXPECT_EQ(press(code), Log{}) << code;
        EXPECT_EQ(release(code), Log{}) << code;
    }
    EXPECT_TRUE(injector_.heldKeys().empty());
}

TEST_F(InputInjectorTest, ModifierFlagsOfAKeyEventAreNotReplayed) {
    // key() receives just the code and the down flag, so a modifier has to arrive as a key event
    // of its own to be pressed.
    EXPECT_EQ(inject(keyEvent(0, true, kModifierShift | kModifierCommand)), Log{"key 0x41 down"});
}

TEST_F(InputInjectorTest, TextIsOneBatchOfUtf16Units) {
    EXPECT_EQ(inject(textEvent("\xC3\xA9")), Log{"text 00E9"});
    EXPECT_EQ(inject(textEvent("a\xF0\x9F\x98\x80")), Log{"text 0061 D83D DE00"});
    EXPECT_EQ(inject(textEvent("")), Log{});
}

TEST_F(InputInjectorTest, UnknownKindsDoNothing) {
    for (uint8_t kind : {0, 6, 255}) {
        InputEvent event = keyEvent(0, true, 0);
        event.kind = kind;
        EXPECT_EQ(inject(event), Log{}) << int(kind);
    }
    EXPECT_TRUE(injector_.heldKeys().empty());
}

TEST_F(InputInjectorTest, ReleaseAllReleasesKeysInPressOrderThenButtons) {
    press(0);     // 'A'
    press(60);    // right Shift
    press(123);   // left arrow, extended
    press(18);    // '1'
    release(18);  // no longer held
    // Pressed from the highest number to the lowest, to show that buttons come up in numeric
    // order, not in order of pressing.
    inject(buttonEvent(0, 0, kButtonExtra1, true));
    inject(buttonEvent(0, 0, kButtonMiddle, true));
    inject(buttonEvent(0, 0, kButtonRight, true));
    inject(buttonEvent(0, 0, kButtonLeft, true));
    wheel(0, 0.2f);

    EXPECT_EQ(releaseAll(), (Log{"key 0x41 up", "key 0xA1 up", "key 0x25 ext up", "button 0 up",
                                 "button 1 up", "button 2 up", "button 3 up"}));
    EXPECT_TRUE(injector_.heldKeys().empty());
    EXPECT_EQ(injector_.heldButtons(), 0u);
    EXPECT_NEAR(injector_.verticalRemainder(), 0.6, 1e-6);
    EXPECT_EQ(releaseAll(), Log{});
}

TEST_F(InputInjectorTest, ReleaseAllReleasesTheExtraButtons) {
    // Buttons 4 and above are all pressed as X2, which comes up once.
    struct Case {
        std::vector<uint8_t> pressed;
        Log released;
    };
    const Case cases[] = {
        {{kButtonExtra1}, {"button 3 up"}},
        {{kButtonExtra2}, {"button 4 up"}},
        {{kButtonExtra2, 9, 200}, {"button 4 up"}},
        {{kButtonExtra1, kButtonExtra2, kButtonLeft},
         {"button 0 up", "button 3 up", "button 4 up"}},
    };
    // The cases share one injector, so each has to end with an empty mask or its buttons would
    // show up in the next one's log.
    for (const Case& c : cases) {
        for (uint8_t button : c.pressed) {
            inject(buttonEvent(0, 0, button, true));
        }
        EXPECT_EQ(releaseAll(), c.released) << c.released.front();
        EXPECT_EQ(injector_.heldButtons(), 0u);
    }
}

// The host controller's use: events pass only while control is allowed, and the end of the
// session releases what earlier events hold whatever the flag says.
TEST_F(InputInjectorTest, SessionEndReleasesKeysHeldBeforeControlWasWithdrawn) {
    bool allowControl = true;
    const auto onInput = [&](const InputEvent& event) {
        if (allowControl) {
            injector_.inject(event);
        }
    };
    onInput(keyEvent(kWireKeyShift, true, 0));
    onInput(buttonEvent(0.5f, 0.5f, kButtonLeft, true));
    allowControl = false;
    // onInput bypasses the fixture's inject, so the log of the two presses has to be cleared by
    // hand.
    log_.clear();
    onInput(keyEvent(kWireKeyShift, false, 0));  // dropped, release included
    onInput(buttonEvent(0.5f, 0.5f, kButtonLeft, false));
    EXPECT_EQ(log_, Log{});
    // The dropped releases never reached the injector, so it still counts both as held. Wire 56
    // went down as left Shift, 0xA0.
    EXPECT_EQ(releaseAll(), (Log{"key 0xA0 up", "button 0 up"}));
}

}  // namespace
}  // namespace ov
