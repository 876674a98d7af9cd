/*
 * Keeps the newest 64 block starts in the order they were added and searches them from the newest
 * back, so a lookup near the live end stops early.
 */
#include "audio/capture_timeline.hpp"

#include "audio/audio_block.hpp"

namespace ov {

void CaptureTimeline::add(int64_t firstSample, int64_t timeNs) {
    marks_.push_back({firstSample, timeNs});
    if (marks_.size() > kMarks)
        marks_.pop_front();
}

int64_t CaptureTimeline::timeOf(int64_t index) const {
    if (marks_.empty())
        return 0;
    const Mark* mark = &marks_.front();
    for (auto it = marks_.rbegin(); it != marks_.rend(); ++it) {
        if (it->firstSample <= index) {
            mark = &*it;
            break;
        }
    }
    // With a mark at 960, index 1024 gives that mark's time plus 1,333,333 ns.
    return mark->timeNs + (index - mark->firstSample) * 1'000'000'000 / kAudioSampleRate;
}

}  // namespace ov
