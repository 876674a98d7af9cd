#pragma once
// The plain bytes of every fragment of the last 120 frames sent, kept so that a NACK can be
// answered by sealing them afresh. Not thread-safe: the host session's loop thread only.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <span>
#include <vector>

#include "wire/byte_codec.hpp"

namespace ov {

constexpr size_t kRetransmitFrames = 120;  // frames kept; about two seconds at 60 fps

class RetransmitStore {
  public:
    using Visit = std::function<void(std::span<const uint8_t> fragment)>;

    // Keeps one fragment of a frame, replacing an older copy of the same index.
    void put(uint32_t frame, uint16_t index, Bytes bytes);
    // Ends a frame's sending: it joins the send order, and the oldest frames beyond the last
    // 120 are forgotten.
    void finishFrame(uint32_t frame);

    // The fragments a NACK asks for, in the order to resend them: every stored fragment of the
    // frame in index order when missing is empty, else each listed index that is stored.
    // Nothing for a frame no longer (or never) kept.
    void forEachRequested(uint32_t frame, std::span<const uint16_t> missing,
                          const Visit& visit) const;

    // Forgets every frame: a new client numbers its frames afresh, from 0.
    void clear();

    bool contains(uint32_t frame) const { return frames_.count(frame) != 0; }
    size_t frameCount() const { return frames_.size(); }

  private:
    // Fragments by index; an empty slot holds nothing (an encoded fragment is never empty).
    std::map<uint32_t, std::vector<Bytes>> frames_;
    std::deque<uint32_t> sendOrder_;
};

}  // namespace ov
