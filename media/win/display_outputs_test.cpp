#include "media/win/display_outputs.hpp"

#include <gtest/gtest.h>
#include <windows.h>

namespace ovwin {
namespace {

// Every attached output is a monitor the system knows, at the same place; the primary one is
// where the primary monitor is.
TEST(DisplayOutputs, AttachedOutputsAreTheSystemsMonitors) {
    const std::vector<DisplayOutput> outputs = listDisplayOutputs();
    const ov::DisplayAreas displays = attachedDisplays(outputs);
    ASSERT_FALSE(displays.empty());
    EXPECT_EQ(int(displays.size()), GetSystemMetrics(SM_CMONITORS));
    int primaries = 0;
    for (const ov::DisplayArea& d : displays) {
        EXPECT_FALSE(d.name.empty());
        const POINT centre{d.x + d.width / 2, d.y + d.height / 2};
        MONITORINFO info{};
        info.cbSize = sizeof info;
        ASSERT_TRUE(GetMonitorInfoW(MonitorFromPoint(centre, MONITOR_DEFAULTTONULL), &info))
            << d.name;
        EXPECT_EQ(info.rcMonitor.left, d.x) << d.name;
        EXPECT_EQ(info.rcMonitor.right - info.rcMonitor.left, d.width) << d.name;
        EXPECT_EQ(info.rcMonitor.bottom - info.rcMonitor.top, d.height) << d.name;
        if (d.primary) {
            ++primaries;
            EXPECT_EQ(d.x, 0);
            EXPECT_EQ(d.y, 0);
            EXPECT_EQ(d.width, GetSystemMetrics(SM_CXSCREEN));
        }
    }
    EXPECT_EQ(primaries, 1);
}

}  // namespace
}  // namespace ovwin
