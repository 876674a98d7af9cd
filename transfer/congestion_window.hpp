#pragma once
// How many bytes of one outgoing transfer may be unacknowledged: additive increase and
// multiplicative decrease as in TCP Reno. It starts small and doubles each round trip (slow
// start), then grows by one piece a round trip, up to kTransferWindow; it halves once per
// loss episode seen while the transfer keeps a queue on the path. A loss without a queue
// (a lossy radio or line, not a full queue) changes nothing: halving there would hold the
// transfer far below the link, as a loss rate of a few per cent does to Reno.

#include <cstdint>

#include "transfer/transfer_engine.hpp"

namespace ov {

constexpr uint64_t kInitialTransferWindow = 65'536;  // 64 KiB
// The floor after halvings: two of the receiver's 16-piece acknowledgement steps. With less in
// flight no duplicate acknowledgements come, and every hole waits for the rewind.
constexpr uint64_t kMinTransferWindow = 2 * static_cast<uint64_t>(kAckEveryPieces) * kTransferPiece;
// The cap is kTransferWindow.

class CongestionWindow {
  public:
    uint64_t bytes() const { return bytes_; }
    bool slowStart() const { return bytes_ < threshold_; }

    // ackedBytes newly acknowledged, outside a loss episode that halved the window.
    void grow(uint64_t ackedBytes);
    // A loss episode begins: halve when the path shows a queue.
    void onLoss(bool queued);

  private:
    uint64_t bytes_ = kInitialTransferWindow;
    uint64_t threshold_ = kTransferWindow;  // slow start below it
    uint64_t credit_ = 0;                   // acknowledged bytes toward the next added piece
};

}  // namespace ov
