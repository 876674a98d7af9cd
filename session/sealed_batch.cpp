#include "session/sealed_batch.hpp"

#include <algorithm>

#include "net/rendezvous.hpp"

namespace ov {

void SealedBatch::add(SecureChannel& channel, const Path& path, std::span<const uint8_t> plain) {
    if (path_ && (*path_ != path || batch_.full()))
        flush();
    if (!path_) {
        path_ = path;
        // The Relay envelope of an empty datagram is the header every datagram gets.
        relayHeader_ = path.relay ? wrapRelay(path.token, {}) : Bytes();
    }
    uint8_t* slot = batch_.append(relayHeader_.size() + sealedSize(plain.size()));
    std::copy(relayHeader_.begin(), relayHeader_.end(), slot);
    sealPacketInto(channel, plain, slot + relayHeader_.size());
}

void SealedBatch::flush() {
    if (path_ && !batch_.empty())
        loop_.send(path_->endpoint, batch_);
    batch_.clear();
    path_.reset();
}

}  // namespace ov
