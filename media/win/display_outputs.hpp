#pragma once
// Every output of every graphics adapter, as DXGI enumerates them: where each lies on the
// desktop, what it is called and which adapter owns it. The host announces the attached ones
// as its displays; desktop duplication opens on the owning adapter, GDI capture copies the
// rectangle.

#include <vector>

#include "media/display_area.hpp"
#include "media/output_choice.hpp"

namespace ovwin {

struct DisplayOutput {
    ov::OutputEntry entry;  // adapter and output index, attached, primary
    ov::DisplayArea area;   // desktop coordinates (upright), the monitor's name
};

// In enumeration order, detached outputs included. When DXGI cannot enumerate (no factory),
// the monitors of EnumDisplayMonitors instead, each as output i of adapter 0.
std::vector<DisplayOutput> listDisplayOutputs();

// The attached outputs' areas, in the order chooseOutput counts them: the host's displays.
ov::DisplayAreas attachedDisplays(const std::vector<DisplayOutput>& outputs);

}  // namespace ovwin
