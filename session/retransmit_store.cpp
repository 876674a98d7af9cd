#include "session/retransmit_store.hpp"

#include <utility>

namespace ov {

void RetransmitStore::put(uint32_t frame, uint16_t index, Bytes bytes) {
    std::vector<Bytes>& fragments = frames_[frame];
    if (fragments.size() <= index)
        fragments.resize(size_t{index} + 1);
    fragments[index] = std::move(bytes);
}

void RetransmitStore::finishFrame(uint32_t frame) {
    frames_.try_emplace(frame);
    sendOrder_.push_back(frame);
    while (sendOrder_.size() > kRetransmitFrames) {
        frames_.erase(sendOrder_.front());
        sendOrder_.pop_front();
    }
}

void RetransmitStore::forEachRequested(uint32_t frame, std::span<const uint16_t> missing,
                                       const Visit& visit) const {
    auto it = frames_.find(frame);
    if (it == frames_.end())
        return;
    const std::vector<Bytes>& fragments = it->second;
    if (missing.empty()) {
        for (const Bytes& fragment : fragments)
            if (!fragment.empty())
                visit(fragment);
        return;
    }
    for (uint16_t index : missing)
        if (index < fragments.size() && !fragments[index].empty())
            visit(fragments[index]);
}

void RetransmitStore::clear() {
    frames_.clear();
    sendOrder_.clear();
}

}  // namespace ov
