#include "media/linux/xrandr_monitors.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>

namespace ov {

namespace {

constexpr const char* kWholeScreenName = "screen";

bool hasMonitors(Display* display) {
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XRRQueryExtension(display, &eventBase, &errorBase))
        return false;
    if (!XRRQueryVersion(display, &major, &minor))
        return false;
    return major > 1 || (major == 1 && minor >= 5);
}

std::string atomName(Display* display, Atom atom) {
    if (atom == 0)
        return {};
    char* name = XGetAtomName(display, atom);
    if (!name)
        return {};
    std::string out = name;
    XFree(name);
    return out;
}

}  // namespace

DisplayAreas listXrandrMonitors(_XDisplay* display) {
    const Window root = DefaultRootWindow(display);
    const int32_t rootWidth = DisplayWidth(display, DefaultScreen(display));
    const int32_t rootHeight = DisplayHeight(display, DefaultScreen(display));
    DisplayAreas out;
    if (hasMonitors(display)) {
        int count = 0;
        XRRMonitorInfo* monitors = XRRGetMonitors(display, root, True, &count);
        for (int i = 0; monitors && i < count; ++i) {
            const XRRMonitorInfo& m = monitors[i];
            const int32_t left = std::max(m.x, 0);
            const int32_t top = std::max(m.y, 0);
            const int32_t right = std::min(m.x + m.width, rootWidth);
            const int32_t bottom = std::min(m.y + m.height, rootHeight);
            if (right - left < 2 || bottom - top < 2)
                continue;
            out.push_back(
                {atomName(display, m.name), left, top, right - left, bottom - top, m.primary != 0});
        }
        if (monitors)
            XRRFreeMonitors(monitors);
    }
    if (out.empty())
        out.push_back({kWholeScreenName, 0, 0, rootWidth, rootHeight, true});
    return out;
}

}  // namespace ov
