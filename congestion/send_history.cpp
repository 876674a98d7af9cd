/*
 * Remembers sent datagrams in a fixed ring indexed by sequence number, so adding and finding take
 * constant time and the newest entry in a slot replaces the older one.
 */
#include "congestion/send_history.hpp"

#include <algorithm>
#include <limits>

namespace ov {

SendHistory::SendHistory() : slots_(kCapacity) {}

void SendHistory::add(uint64_t sequence, int64_t sendTimeNs, size_t sizeBytes) {
    Slot& slot = slots_[sequence % kCapacity];
    slot.sequence = sequence;
    slot.datagram.sendTimeNs = sendTimeNs;
    slot.datagram.sizeBytes = static_cast<uint32_t>(
        std::min<size_t>(sizeBytes, std::numeric_limits<uint32_t>::max()));
    slot.used = true;
    // The flag is needed because 0 is a valid sequence number and cannot mean that nothing was
    // added.
    if (!haveHighest_ || sequence > highest_) {
        highest_ = sequence;
        haveHighest_ = true;
    }
}

std::optional<SentDatagram> SendHistory::find(uint64_t sequence) const {
    const Slot& slot = slots_[sequence % kCapacity];
    // Sequences 5 and 16,389 share slot 5, so the stored number must match or another datagram's
    // send time would be returned.
    if (!slot.used || slot.sequence != sequence)
        return std::nullopt;
    return slot.datagram;
}

std::optional<uint64_t> SendHistory::highest() const {
    if (!haveHighest_)
        return std::nullopt;
    return highest_;
}

void SendHistory::clear() {
    for (Slot& slot : slots_)
        slot.used = false;
    haveHighest_ = false;
    highest_ = 0;
}

}  // namespace ov
