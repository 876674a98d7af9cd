#pragma once
// The sending side's rules for one outgoing transfer: how far beyond the acknowledged offset
// it may send, and which piece to resend when the acknowledgements show a hole.
//
// The receiver acknowledges its contiguous prefix every 16 pieces and every 100 ms. An
// acknowledgement that does not advance although the piece at that offset left more than
// about a round trip ago is a duplicate; after two the piece is resent at once, and again
// after two more once another round trip has passed, while it stays missing. A loss episode
// lasts until everything sent when it began is acknowledged: the window changes once per
// episode. An acknowledgement that moves on and stops at a piece sent before one it covers,
// and as long ago, resends that piece too (the next hole, within an episode or just after
// one). Reordering by fewer than 16 pieces never repeats an acknowledgement, so it resends
// nothing.
//
// Loop thread only, like the engine.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "transfer/congestion_window.hpp"
#include "transfer/transfer_round_trip.hpp"

namespace ov {

// Unacknowledged bytes at most, whatever the window and its inflation.
constexpr uint64_t kMaxInFlight = 2 * kTransferWindow;
// Duplicate acknowledgements that resend the piece at the acknowledged offset.
constexpr int32_t kDuplicatesToResend = 2;

class SendWindow {
  public:
    SendWindow();

    // Bytes that may be unacknowledged: the congestion window, plus, within a loss
    // episode, what the duplicate acknowledgements showed delivered beyond the hole and 16
    // pieces after each resend (the receiver acknowledges a filled hole only once 16 more
    // pieces arrive or its 100 ms timer runs), at most twice the cap.
    uint64_t limit() const { return std::min(window_.bytes() + inflation_, kMaxInFlight); }
    // A piece [offset, offset + length) left at now (first time or again).
    void onSent(uint64_t offset, uint64_t length, int64_t now);
    // The first acknowledgement answered an offer that went out once, roundTripNs before.
    void onAccepted(int64_t roundTripNs) { roundTrip_.sample(roundTripNs, false); }
    // An acknowledgement of ackBytes at now, the receiver having acknowledged `acknowledged`
    // before. Returns the offset of a piece to resend at once.
    std::optional<uint64_t> onAck(uint64_t acknowledged, uint64_t ackBytes, int64_t now);
    // The engine went back to the acknowledged offset after a stall: a loss episode, if one
    // is not under way already.
    void onRewind();

    const CongestionWindow& window() const { return window_; }
    const TransferRoundTrip& roundTrip() const { return roundTrip_; }
    bool recovering() const { return recovering_; }

  private:
    struct PieceSend {
        uint64_t offset = 0;
        uint64_t length = 0;  // 0: no piece recorded in this slot
        int64_t sentAt = 0;   // the latest time it left
        bool resent = false;  // its round trip would be ambiguous
    };
    const PieceSend* find(uint64_t offset) const;
    // The piece holding offset if it left long enough ago that its acknowledgement is
    // overdue, else null.
    const PieceSend* overdue(uint64_t offset, int64_t now) const;
    // The latest time a piece recorded in [from, to) left (the lowest value if none).
    int64_t newestSentAt(uint64_t from, uint64_t to) const;
    // The round trip shows a queue the transfer keeps on the path.
    bool congested() const;
    void beginEpisode(bool queued);

    CongestionWindow window_;
    TransferRoundTrip roundTrip_;
    std::vector<PieceSend> sends_;  // by piece number, modulo the slots: the pieces in flight
    uint64_t highest_ = 0;          // end of the furthest piece sent
    uint64_t roundEnd_ = 0;         // a round ends once this is acknowledged
    int32_t duplicates_ = 0;
    bool recovering_ = false;
    uint64_t recoverAt_ = 0;  // the episode ends once this is acknowledged
    bool episodeHalved_ = false;
    uint64_t inflation_ = 0;
};

}  // namespace ov
