#pragma once
// What a viewer knows of the host's displays and the choice its user makes among them: the
// labels of the menu, the step of Ctrl+Alt+Shift+Right/Left, and a display asked for on the
// command line, selected once the host offers it.
//
// Threads: update on the session's loop thread; the rest on any thread (one mutex).

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "wire/packet.hpp"

namespace ov {

class DisplayRoster {
  public:
    // wanted: the index to select as soon as the host lists it (orvane-view --display N).
    explicit DisplayRoster(std::optional<uint32_t> wanted = {}) : wanted_(wanted) {}

    struct Update {
        std::optional<uint32_t> select;  // to send as SelectDisplay now
        std::string log;                 // what the viewer says about the list
    };
    // A DisplayList arrived (at most kMaxDisplays entries, as decoded). A current index past
    // the list is kept as unknown; an empty list leaves no choice.
    Update update(std::vector<DisplayInfo> displays, uint32_t current);

    size_t count() const;
    // The host's current display, none before a list or when the host named none listed.
    std::optional<uint32_t> current() const;
    // "Display 1: NAME (1920 × 1080)" for each, in order.
    std::vector<std::string> labels() const;
    // The display to select for a step of +1 or -1 from the current one (wrapping); none
    // with fewer than two displays. The choice is taken as current until the host answers.
    std::optional<uint32_t> step(int direction);
    // The display to select from the menu entry at index; none when it is not listed.
    std::optional<uint32_t> pick(size_t index);

  private:
    mutable std::mutex mutex_;
    std::vector<DisplayInfo> displays_;
    std::optional<uint32_t> current_;
    std::optional<uint32_t> wanted_;
};

}  // namespace ov
