#pragma once
// Datagrams for one destination laid end to end in one buffer, so that they leave with one
// system call (and, where the kernel segments for us, as one buffer through its stack).

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ov {

class DatagramBatch {
  public:
    // Past this many the owner sends what it holds first; below the sealed channel's replay
    // window, so a batch never reorders more than the receiver accepts.
    static constexpr size_t kMaxDatagrams = 48;

    // Room for one more datagram of size bytes, which the caller writes at the returned
    // address before the next append (a later append may move the buffer).
    uint8_t* append(size_t size);

    bool empty() const { return sizes_.empty(); }
    bool full() const { return sizes_.size() >= kMaxDatagrams; }
    size_t count() const { return sizes_.size(); }
    // Every datagram in order, end to end; sizes() says where each ends.
    std::span<const uint8_t> bytes() const { return bytes_; }
    std::span<const uint32_t> sizes() const { return sizes_; }
    // Forgets the datagrams and keeps the buffer for the next batch.
    void clear();

  private:
    std::vector<uint8_t> bytes_;
    std::vector<uint32_t> sizes_;
};

}  // namespace ov
