#include "transfer/send_window.hpp"

#include <algorithm>
#include <limits>

namespace ov {
namespace {

// Bytes in flight stay below kMaxInFlight: the slots cover that many pieces.
constexpr size_t kSendSlots = kMaxInFlight / kTransferPiece + 16;
// Bytes each duplicate acknowledgement stands for: the receiver sends one every 16 pieces.
constexpr uint64_t kBytesPerDuplicate = static_cast<uint64_t>(kAckEveryPieces) * kTransferPiece;
// An acknowledgement is overdue this long after a round trip (jitter, the receiver's pass).
constexpr int64_t kOverdueSlack = 1'000'000;  // 1 ms

size_t slotOf(uint64_t offset) {
    return static_cast<size_t>((offset / kTransferPiece) % kSendSlots);
}

}  // namespace

SendWindow::SendWindow() : sends_(kSendSlots) {}

void SendWindow::onSent(uint64_t offset, uint64_t length, int64_t now) {
    PieceSend& slot = sends_[slotOf(offset)];
    const bool again = offset < highest_;
    slot = PieceSend{offset, length, now, again};
    highest_ = std::max(highest_, offset + length);
}

const SendWindow::PieceSend* SendWindow::find(uint64_t offset) const {
    const PieceSend& slot = sends_[slotOf(offset)];
    if (slot.length == 0 || offset < slot.offset || offset - slot.offset >= slot.length) {
        return nullptr;
    }
    return &slot;
}

int64_t SendWindow::newestSentAt(uint64_t from, uint64_t to) const {
    int64_t newest = std::numeric_limits<int64_t>::min();
    size_t looked = 0;
    for (uint64_t offset = from; offset < to && looked < kSendSlots; ++looked) {
        const PieceSend* piece = find(offset);
        if (!piece) {
            offset += kTransferPiece;
            continue;
        }
        newest = std::max(newest, piece->sentAt);
        offset = piece->offset + piece->length;
    }
    return newest;
}

const SendWindow::PieceSend* SendWindow::overdue(uint64_t offset, int64_t now) const {
    const PieceSend* piece = find(offset);
    if (!piece) {
        return nullptr;
    }
    const int64_t rtt = roundTrip_.smoothedNs();
    return now - piece->sentAt > rtt + rtt / 4 + kOverdueSlack ? piece : nullptr;
}

bool SendWindow::congested() const {
    // Below the starting window acknowledgements come from the receiver's 100 ms timer more
    // than from its 16-piece count, and their delay would read as a queue.
    return window_.bytes() >= kInitialTransferWindow && roundTrip_.queued();
}

void SendWindow::beginEpisode(bool queued) {
    recovering_ = true;
    recoverAt_ = highest_;
    episodeHalved_ = queued;
    window_.onLoss(queued);
}

std::optional<uint64_t> SendWindow::onAck(uint64_t acknowledged, uint64_t ackBytes, int64_t now) {
    if (ackBytes > acknowledged) {
        const uint64_t newly = ackBytes - acknowledged;
        // Timed by the piece the acknowledgement ends in, which usually prompted it; not
        // within a loss episode, where it may have waited for a resent hole before it.
        if (const PieceSend* piece = find(ackBytes - 1); piece && !piece->resent && !recovering_) {
            roundTrip_.sample(now - piece->sentAt);
        }
        if (ackBytes >= roundEnd_) {
            roundTrip_.endRound();
            roundEnd_ = highest_;
        }
        duplicates_ = 0;
        if (recovering_ && ackBytes >= recoverAt_) {
            recovering_ = false;
            inflation_ = 0;
        }
        // An acknowledgement that stops at a piece which left before one it covers, and long
        // enough ago to have arrived, shows the next hole (within an episode, where a resend
        // was covered, or just after one): it goes now.
        const PieceSend* stopsAt = ackBytes < highest_ ? overdue(ackBytes, now) : nullptr;
        if (stopsAt && stopsAt->sentAt < newestSentAt(acknowledged, ackBytes)) {
            if (!recovering_) {
                inflation_ = 0;
                beginEpisode(congested());
            }
            inflation_ -= std::min(inflation_, newly);
            inflation_ += kBytesPerDuplicate;
            return ackBytes;
        }
        if (recovering_) {
            // Within the episode the window slides by what is acknowledged, and grows on
            // unless the episode halved it.
            inflation_ -= std::min(inflation_, newly);
            if (!episodeHalved_) {
                window_.grow(newly);
            }
        } else {
            inflation_ = 0;
            window_.grow(newly);
        }
        return std::nullopt;
    }
    if (ackBytes < acknowledged || ackBytes >= highest_) {
        return std::nullopt;
    }
    // The receiver has the pieces beyond the hole that prompted this acknowledgement: they
    // left the path, so as many new ones may go, and the acknowledgements keep coming.
    inflation_ = std::min(inflation_ + kBytesPerDuplicate, kMaxInFlight);
    if (!overdue(ackBytes, now) || ++duplicates_ < kDuplicatesToResend) {
        return std::nullopt;
    }
    duplicates_ = 0;
    if (!recovering_) {
        beginEpisode(congested());
    }
    inflation_ += kBytesPerDuplicate;
    return ackBytes;
}

void SendWindow::onRewind() {
    duplicates_ = 0;
    inflation_ = 0;
    if (!recovering_) {
        // A stall is no random loss: the window halves whatever the round trip says.
        beginEpisode(true);
    }
}

}  // namespace ov
