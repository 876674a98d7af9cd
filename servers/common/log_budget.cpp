#include "servers/common/log_budget.hpp"

namespace ov {

std::optional<std::string> LogBudget::admit(const std::string& key, std::string line,
                                            Clock::time_point now) {
    if (now - lastSweep_ >= window_) {
        // Keys quiet for a whole window and owing nothing leave, so the map stays small.
        lastSweep_ = now;
        std::erase_if(slots_, [&](const auto& entry) {
            return now - entry.second.start >= window_ && entry.second.held == 0;
        });
    }
    auto [it, fresh] = slots_.try_emplace(key, Slot{now, 0, 0});
    Slot& slot = it->second;
    if (!fresh && now - slot.start >= window_) {
        slot.start = now;
        slot.used = 0;
    }
    if (slot.used >= lines_) {
        ++slot.held;
        ++suppressed_;
        return std::nullopt;
    }
    ++slot.used;
    if (slot.held != 0) {
        line += " (" + std::to_string(slot.held) + " earlier lines from " + key + " not logged)";
        slot.held = 0;
    }
    return line;
}

}  // namespace ov
