#pragma once
// The displays of an X screen: its XRandR monitors (RandR 1.5), which are the physical outputs
// or the areas set with `xrandr --setmonitor`; the whole root window when the server has no
// such monitors.

#include "media/display_area.hpp"

struct _XDisplay;

namespace ov {

// The active monitors of the default screen of display, in the server's order, each named by
// its atom ("DP-1", or the name given to --setmonitor) and clipped to the root window; a
// monitor wholly outside it is left out. Without RandR 1.5, or with no monitor, one display
// named "screen" covering the root window.
DisplayAreas listXrandrMonitors(_XDisplay* display);

}  // namespace ov
