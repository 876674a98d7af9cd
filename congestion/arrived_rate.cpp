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

std::optional<int64_t> ArrivedRate::bitsPerSecond() const {
    if (samples_.size() < 2)
        return std::nullopt;
    const int64_t span = samples_.back().arrivalNs - samples_.front().arrivalNs;
    if (span < kMinSpanNs)
        return std::nullopt;
    // The first sample's bytes arrived before the window opened.
    const double bits = static_cast<double>(bytes_ - samples_.front().bytes) * 8.0;
    return static_cast<int64_t>(bits * 1e9 / static_cast<double>(span));
}

void ArrivedRate::clear() {
    samples_.clear();
    bytes_ = 0;
}

}  // namespace ov
