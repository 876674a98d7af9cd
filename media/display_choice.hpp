#pragma once
// What host and viewer agree on about displays: the list a host announces, the default one
// it captures, the labels a viewer shows and how its keys step through the list.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "media/display_area.hpp"
#include "wire/packet.hpp"

namespace ov {

// The displays as a DisplayList carries them: at most kMaxDisplays, in order, each with its
// index as ID, its size clamped to 16 bits and its name cut to kMaxDisplayName bytes on a
// UTF-8 character boundary.
std::vector<DisplayInfo> announcedDisplays(const DisplayAreas& displays);

// The display captured when no client chose one: the primary, else the first; 0 for none.
uint32_t defaultDisplay(const DisplayAreas& displays);

// The index a client's choice selects: index when it names a display that can be announced,
// none otherwise (a choice beyond the list or beyond kMaxDisplays).
std::optional<uint32_t> validDisplayChoice(uint32_t index, size_t count);

// "Display 1: DP-1 (1920 × 1080)" for index 0; "Display 1 (1920 × 1080)" for a display with
// no name. A name from the wire has its control characters and invalid UTF-8 replaced.
std::string displayLabel(size_t index, const DisplayInfo& display);

// The display after current when step is +1, before it when -1, wrapping at the ends;
// current itself when the list has fewer than two entries.
uint32_t steppedDisplay(uint32_t current, size_t count, int step);

}  // namespace ov
