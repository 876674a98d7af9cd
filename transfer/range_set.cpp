#include "transfer/range_set.hpp"

#include <algorithm>
#include <cassert>

namespace ov {
namespace {

// First pending range that ends at or after start, i.e. the first one [start, end) can touch.
template <class Ranges>
auto firstTouching(Ranges& pending, uint64_t start) {
    return std::lower_bound(pending.begin(), pending.end(), start,
                            [](const RangeSet::Range& r, uint64_t s) { return r.end < s; });
}

}  // namespace

bool RangeSet::covers(uint64_t start, uint64_t end) const {
    if (end <= received_) {
        return true;
    }
    const auto it = firstTouching(pending_, start);
    return it != pending_.end() && it->start <= start && end <= it->end;
}

bool RangeSet::admits(uint64_t start, uint64_t end) const {
    if (start <= received_ || pending_.size() < maxPending_) {
        return true;
    }
    // A full set still takes a piece that merges into an existing one.
    const auto it = firstTouching(pending_, start);
    return it != pending_.end() && it->start <= end;
}

void RangeSet::add(uint64_t start, uint64_t end) {
    assert(start < end);
    if (start <= received_) {
        received_ = std::max(received_, end);
        // Pieces the prefix now reaches join it.
        auto it = pending_.begin();
        while (it != pending_.end() && it->start <= received_) {
            received_ = std::max(received_, it->end);
            ++it;
        }
        pending_.erase(pending_.begin(), it);
        return;
    }
    auto first = firstTouching(pending_, start);
    auto last = first;
    Range merged{start, end};
    while (last != pending_.end() && last->start <= end) {
        merged.start = std::min(merged.start, last->start);
        merged.end = std::max(merged.end, last->end);
        ++last;
    }
    if (first == last) {
        pending_.insert(first, merged);
        return;
    }
    *first = merged;
    pending_.erase(first + 1, last);
}

}  // namespace ov
