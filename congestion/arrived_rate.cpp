/*
 * Turns arrivals into a bit rate. add keeps the samples in time order and drops those more than
 * kWindowNs older than the newest; bitsPerSecond walks back from the newest and relies on that
 * order to stop early.
 */
#include "congestion/arrived_rate.hpp"

#include <algorithm>

namespace ov {

void ArrivedRate::add(int64_t arrivalNs, size_t sizeBytes) {
    if (!samples_.empty())
        arrivalNs = std::max(arrivalNs, samples_.back().arrivalNs);
    samples_.push_back({arrivalNs, sizeBytes});
    bytes_ += sizeBytes;
    while (arrivalNs - samples_.front().arrivalNs > kWindowNs) {
        bytes_ -= samples_.front().bytes;
        samples_.pop_front();
    }
}

std::optional<int64_t> ArrivedRate::bitsPerSecond(int64_t spanNs) const {
    if (samples_.size() < 2)
        return std::nullopt;
    const int64_t newest = samples_.back().arrivalNs;
    // From the newest back to the first sample at least spanNs older; that sample's bytes
    // arrived before the span opened.
    uint64_t bytes = 0;
    int64_t oldest = newest;
    for (auto it = samples_.rbegin(); it != samples_.rend(); ++it) {
        oldest = it->arrivalNs;
        if (newest - oldest >= spanNs)
            break;
        bytes += it->bytes;
    }
    const int64_t span = newest - oldest;
    if (span < kMinSpanNs)
        return std::nullopt;
    // Arrivals of 1,000 bytes at 0, 100 and 200 ms with a 200 ms span give 2,000 bytes over 200
    // ms, 80 kbit/s.
    return static_cast<int64_t>(static_cast<double>(bytes) * 8.0 * 1e9 / static_cast<double>(span));
}

void ArrivedRate::clear() {
    samples_.clear();
    bytes_ = 0;
}

}  // namespace ov
