#pragma once
// The round trip of one outgoing transfer, timed from a piece leaving to the acknowledgement
// that first covers it: smoothed, for the resend guards, and the lowest of each round of
// pieces against the lowest ever seen, which tells a queue the transfer holds on the path.

#include <cstdint>
#include <limits>

namespace ov {

constexpr int64_t kAssumedTransferRtt = 100'000'000;  // before the first sample: 100 ms
// A round's lowest sample this far above the path's lowest shows a standing queue...
constexpr int64_t kTransferQueueDelay = 5'000'000;  // 5 ms
// ... or a quarter of the path's own round trip where that is more (jitter grows with it).
constexpr int64_t kTransferQueueShare = 4;

class TransferRoundTrip {
  public:
    // A round trip of delayNs (negative samples are dropped). The first sample replaces the
    // assumed value. A sample of the offer's answer carries fromData false: it sets the
    // smoothed value only, since small packets cross a slow link faster than pieces do.
    void sample(int64_t delayNs, bool fromData = true);
    // Every piece sent when the round began is acknowledged: its lowest sample stands for
    // the round trip the path gives now.
    void endRound();

    int64_t smoothedNs() const { return smoothedNs_; }
    // True once a finished round's lowest sample lies clearly above the path's lowest.
    bool queued() const;

  private:
    static constexpr int64_t kNone = std::numeric_limits<int64_t>::max();
    int64_t smoothedNs_ = kAssumedTransferRtt;
    bool sampled_ = false;
    int64_t lowestNs_ = kNone;       // over the whole transfer
    int64_t roundLowestNs_ = kNone;  // in the round under way
    int64_t standingNs_ = kNone;     // of the last finished round with a sample
};

}  // namespace ov
