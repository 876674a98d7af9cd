#pragma once
// Which display the host duplicates, among the outputs of every graphics adapter: on a
// laptop with two GPUs the primary display may hang off the second one, and the duplication
// must be opened on a device of the adapter that owns the output.

#include <cstdint>
#include <optional>
#include <vector>

namespace ov {

struct OutputEntry {
    uint32_t adapter = 0;   // the adapter's index in the enumeration
    uint32_t output = 0;    // the output's index on its adapter
    bool attached = false;  // part of the desktop
    bool primary = false;   // the primary display
};

// The displayIndex-th attached output counting across the adapters in order, when given and
// there is one; otherwise the primary display, else the first attached output; none when no
// output is attached.
std::optional<OutputEntry> chooseOutput(const std::vector<OutputEntry>& outputs,
                                        std::optional<uint32_t> displayIndex);

}  // namespace ov
