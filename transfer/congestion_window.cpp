#include "transfer/congestion_window.hpp"

#include <algorithm>

namespace ov {

void CongestionWindow::grow(uint64_t ackedBytes) {
    if (slowStart()) {
        bytes_ = std::min(bytes_ + ackedBytes, threshold_);
        return;
    }
    // One piece for every window's worth of acknowledged bytes: one piece a round trip.
    credit_ += ackedBytes;
    while (credit_ >= bytes_ && bytes_ < kTransferWindow) {
        credit_ -= bytes_;
        bytes_ += kTransferPiece;
    }
    bytes_ = std::min(bytes_, kTransferWindow);
    if (bytes_ == kTransferWindow) {
        credit_ = 0;
    }
}

void CongestionWindow::onLoss(bool queued) {
    if (!queued) {
        return;
    }
    bytes_ = std::max(bytes_ / 2, kMinTransferWindow);
    threshold_ = bytes_;
    credit_ = 0;
}

}  // namespace ov
