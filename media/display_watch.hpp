#pragma once
// The host's side of display choice, run by the pipeline that captures: it announces the
// source's displays to the client when the pipeline starts and whenever they change (looked at
// once a second), and takes up the client's choice before the next picture.
//
// Threads: choose from any thread (the session's loop thread); poll on the pipeline thread.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "media/frame_source.hpp"
#include "wire/packet.hpp"

namespace ov {

constexpr int64_t kDisplayLookIntervalNs = 1'000'000'000;

struct DisplayAnnouncement {
    std::vector<DisplayInfo> displays;
    uint32_t current = 0;
    bool operator==(const DisplayAnnouncement&) const = default;
};

class DisplayWatch {
  public:
    // Any thread: the client chose the display at index; the next poll applies it (a later
    // choice before that replaces it).
    void choose(uint32_t index);
    // While no poll runs (between two pipelines): forgets the choice and what was announced,
    // so the next poll announces afresh.
    void restart();

    struct Outcome {
        std::optional<DisplayAnnouncement> announce;  // to send as DisplayList
        std::string log;                              // a line for the host's log, or empty
    };
    // Pipeline thread, before each acquire: applies a pending choice to source (a choice out
    // of range changes nothing and says so in the log), and returns the list to announce when
    // it is the first look, a choice was applied, or the list or the current display changed.
    // A source without displays (the test pattern) announces nothing.
    Outcome poll(FrameSource& source, int64_t nowNs);

  private:
    static constexpr int64_t kNone = -1;
    std::atomic<int64_t> pending_{kNone};
    std::optional<int64_t> lastLookNs_;
    std::optional<DisplayAnnouncement> announced_;
};

}  // namespace ov
