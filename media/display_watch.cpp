#include "media/display_watch.hpp"

#include "media/display_choice.hpp"

namespace ov {

void DisplayWatch::choose(uint32_t index) {
    pending_.store(int64_t(index));
}

void DisplayWatch::restart() {
    pending_.store(kNone);
    lastLookNs_.reset();
    announced_.reset();
}

DisplayWatch::Outcome DisplayWatch::poll(FrameSource& source, int64_t nowNs) {
    Outcome out;
    bool look = !lastLookNs_ || nowNs - *lastLookNs_ >= kDisplayLookIntervalNs;
    const int64_t chosen = pending_.exchange(kNone);
    if (chosen != kNone) {
        const DisplayAreas displays = source.displays();
        const uint32_t index = uint32_t(chosen);
        const std::string count =
            std::to_string(displays.size()) + " display" + (displays.size() == 1 ? "" : "s");
        if (source.selectDisplay(index)) {
            out.log = "display " + std::to_string(index + 1) + " of " + count + " chosen";
            if (index < displays.size()) {
                const DisplayArea& d = displays[index];
                out.log +=
                    ": " + d.name + " " + std::to_string(d.width) + "x" + std::to_string(d.height);
            }
        } else {
            out.log =
                "display choice " + std::to_string(chosen) + " ignored: the host has " + count;
        }
        look = true;
    }
    if (!look)
        return out;
    lastLookNs_ = nowNs;
    const DisplayAreas displays = source.displays();
    if (displays.empty())
        return out;
    DisplayAnnouncement now{announcedDisplays(displays), source.currentDisplay()};
    // A choice that the source applies at its next reopen shows there already.
    if (now.current >= now.displays.size())
        now.current = defaultDisplay(displays);
    if (announced_ != now) {
        announced_ = now;
        out.announce = std::move(now);
    }
    return out;
}

}  // namespace ov
