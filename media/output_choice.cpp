#include "media/output_choice.hpp"

namespace ov {

std::optional<OutputEntry> chooseOutput(const std::vector<OutputEntry>& outputs,
                                        std::optional<uint32_t> displayIndex) {
    std::optional<OutputEntry> first;
    std::optional<OutputEntry> primary;
    uint32_t index = 0;
    for (const OutputEntry& o : outputs) {
        if (!o.attached)
            continue;
        if (displayIndex && index == *displayIndex)
            return o;
        ++index;
        if (!first)
            first = o;
        if (o.primary && !primary)
            primary = o;
    }
    return primary ? primary : first;
}

}  // namespace ov
