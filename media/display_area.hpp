#pragma once
// One display a host can capture: where it lies on the desktop and what it is called. The
// platform lists them (XRandR monitors, the outputs of every graphics adapter); a client picks
// one by its index in that list.

#include <cstdint>
#include <string>
#include <vector>

namespace ov {

struct DisplayArea {
    std::string name;  // UTF-8, as the platform names it ("DP-1", "\\.\DISPLAY2")
    int32_t x = 0;     // top-left corner on the desktop, in desktop pixels
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool primary = false;
    bool operator==(const DisplayArea&) const = default;
};

using DisplayAreas = std::vector<DisplayArea>;

}  // namespace ov
