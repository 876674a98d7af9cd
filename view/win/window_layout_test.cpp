#include "view/win/window_layout.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace ov {
namespace {

TEST(WindowLayout, MainWindowHasEighteenControlsInTabOrder) {
    const auto controls = mainWindowControls();
    ASSERT_EQ(controls.size(), 18u);
    const int ids[18] = {0,
                         0,
                         kIdLabelId,
                         kCopyId,
                         0,
                         kPinLabelId,
                         kNewPinId,
                         kAllowControlId,
                         kShareClipboardId,
                         kShareAudioId,
                         kStatusLabelId,
                         0,
                         0,
                         kPartnerFieldId,
                         0,
                         kPinFieldId,
                         kConnectId,
                         0};
    for (size_t i = 0; i < controls.size(); ++i)
        EXPECT_EQ(controls[i].id, ids[i]) << "control " << i + 1;
    EXPECT_EQ(std::wstring(controls[7].text), L"Allow control of mouse && keyboard");
    EXPECT_EQ(std::wstring(controls[8].text), L"Share clipboard (while control is allowed)");
    EXPECT_EQ(std::wstring(controls[9].text), L"Share this computer's sound");
    EXPECT_EQ(controls[8].kind, ControlKind::CheckBox);
    EXPECT_EQ(controls[9].kind, ControlKind::CheckBox);
    EXPECT_EQ(std::wstring(controls[13].text), L"ABCDE-FGHJK");
    EXPECT_EQ(std::wstring(controls[15].text), L"6-digit PIN");
    EXPECT_EQ(std::wstring(controls[10].text), L"Starting\u2026");
    EXPECT_EQ(controls[16].kind, ControlKind::DefaultButton);
    EXPECT_EQ(controls[15].kind, ControlKind::NumberField);
}

TEST(WindowLayout, FieldsSitAtTheClientColumnWithHeightThirty) {
    int fields = 0;
    for (const ControlItem& c : mainWindowControls()) {
        if (c.kind == ControlKind::Field || c.kind == ControlKind::NumberField) {
            ++fields;
            EXPECT_EQ(c.x, 412);
            EXPECT_EQ(c.height, 30);
        }
        if (c.kind != ControlKind::Label) {
            EXPECT_EQ(c.font, FontRole::Normal) << c.id;
        }
    }
    EXPECT_EQ(fields, 2);
}

TEST(WindowLayout, EveryControlFitsTheClientArea) {
    std::set<int> ids;
    for (const ControlItem& c : mainWindowControls()) {
        EXPECT_LE(c.x + c.width, kMainClientWidth);
        EXPECT_LE(c.y + c.height, kMainClientHeight);
        if (c.id != 0) {
            EXPECT_TRUE(ids.insert(c.id).second) << c.id;
        }
    }
}

struct ScaleCase {
    int value;
    int dpi;
    int pixels;
};

TEST(WindowLayout, UnitsScaleWithTheDpiRoundedToNearest) {
    const ScaleCase cases[] = {
        {300, 96, 300},  {300, 144, 450}, {44, 144, 66},   {776, 144, 1164},
        {330, 144, 495}, {1, 144, 2},  // 1.5 rounds away from zero
        {1, 120, 1},     {3, 120, 4},     {460, 144, 690}, {8, 144, 12},
        {0, 192, 0},     {-1, 144, -2},   {24, 192, 48},
    };
    for (const ScaleCase& c : cases)
        EXPECT_EQ(scaleForDpi(c.value, c.dpi), c.pixels) << c.value << " at " << c.dpi;
}

TEST(WindowLayout, MulDivHandlesSignsZeroDivisorAndOverflow) {
    EXPECT_EQ(mulDiv(7, 3, 2), 11);    // 10.5
    EXPECT_EQ(mulDiv(-7, 3, 2), -11);  // -10.5
    EXPECT_EQ(mulDiv(7, -3, -2), 11);
    EXPECT_EQ(mulDiv(5, 1, 0), -1);
    EXPECT_EQ(mulDiv(0x40000000, 4, 1), -1);
    EXPECT_EQ(mulDiv(0x40000000, 4, 2), -1);   // 2^31
    EXPECT_EQ(mulDiv(-0x40000000, 4, 2), -1);  // -2^31 counts as overflow too
}

TEST(WindowLayout, FontHeightsAreNegativePointSizes) {
    EXPECT_EQ(fontHeightForDpi(10, 96), -13);
    EXPECT_EQ(fontHeightForDpi(11, 96), -15);
    EXPECT_EQ(fontHeightForDpi(22, 96), -29);
    EXPECT_EQ(fontHeightForDpi(22, 144), -44);
}

TEST(WindowLayout, IdLabelAt144DpiIs450By66) {
    const ControlItem& idLabel = mainWindowControls()[2];
    EXPECT_EQ(scaledRect(idLabel, 144), (PixelRect{36, 120, 450, 66}));
    EXPECT_EQ(scaledRect(idLabel, 96), (PixelRect{24, 80, 300, 44}));
}

TEST(WindowLayout, DividerRunsBetweenTheColumns) {
    EXPECT_EQ(dividerRect(330, 96), (PixelRect{388, 20, 1, 290}));
    EXPECT_EQ(dividerRect(495, 144), (PixelRect{582, 30, 2, 435}));
    EXPECT_EQ(dividerRect(30, 96).height, 0);  // a collapsed window draws nothing
}

TEST(WindowLayout, BannerIsCentredAtTheTopOfTheWorkArea) {
    EXPECT_EQ(bannerRect(0, 0, 1920, 96), (PixelRect{730, 8, 460, 44}));
    EXPECT_EQ(bannerRect(0, 0, 1920, 144), (PixelRect{615, 12, 690, 66}));
    EXPECT_EQ(bannerRect(100, 40, 1380, 96), (PixelRect{510, 48, 460, 44}));
    const auto banner = bannerControls();
    ASSERT_EQ(banner.size(), 2u);
    EXPECT_EQ(std::wstring(banner[0].text), L"\u25CF Your screen is being controlled remotely");
    EXPECT_EQ(banner[1].id, kDisconnectId);
    EXPECT_EQ(scaledRect(banner[1], 96), (PixelRect{330, 8, 116, 28}));
}

}  // namespace
}  // namespace ov
