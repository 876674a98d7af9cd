#pragma once
// The bytes of one incoming transfer held so far: the contiguous prefix from offset 0 and the
// disjoint pieces beyond it, merged as they arrive.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ov {

// Disjoint pieces kept beyond the prefix at most. A sender with at most 512 KiB of 1100-byte
// pieces in flight leaves at most 477 gaps; the cap keeps a hostile sender from growing the set.
constexpr size_t kMaxPendingRanges = 4096;

class RangeSet {
  public:
    // Half-open byte range [start, end).
    struct Range {
        uint64_t start = 0;
        uint64_t end = 0;
        bool operator==(const Range&) const = default;
    };

    explicit RangeSet(size_t maxPending = kMaxPendingRanges) : maxPending_(maxPending) {}

    // Length of the contiguous prefix from offset 0.
    uint64_t received() const { return received_; }
    // Pieces beyond the prefix: sorted, disjoint, not touching each other or the prefix.
    const std::vector<Range>& pending() const { return pending_; }

    // True when every byte of [start, end) is already held.
    bool covers(uint64_t start, uint64_t end) const;
    // True when add(start, end) keeps the pending pieces within the cap.
    bool admits(uint64_t start, uint64_t end) const;
    // Records [start, end) (start < end, admitted), merging it with the prefix and with the
    // pieces it overlaps or touches.
    void add(uint64_t start, uint64_t end);

  private:
    uint64_t received_ = 0;
    std::vector<Range> pending_;  // invariant: received_ < front().start, gaps between all
    size_t maxPending_;
};

}  // namespace ov
