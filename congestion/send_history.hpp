#pragma once
// What the host sent to its client, by Sealed sequence number: the send time and size of the
// last kCapacity datagrams, so a receiver report needs to carry only arrival times.
//
// Not thread-safe: the host's loop thread only.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace ov {

struct SentDatagram {
    int64_t sendTimeNs = 0;
    uint32_t sizeBytes = 0;
};

class SendHistory {
  public:
    static constexpr size_t kCapacity = 1 << 14;  // about 2 s at 100 Mbit/s

    SendHistory();
    void add(uint64_t sequence, int64_t sendTimeNs, size_t sizeBytes);
    // The datagram sent under sequence, if it is still remembered.
    std::optional<SentDatagram> find(uint64_t sequence) const;
    // Highest sequence number added; nothing before the first.
    std::optional<uint64_t> highest() const;
    void clear();

  private:
    struct Slot {
        uint64_t sequence = 0;
        SentDatagram datagram;
        bool used = false;
    };
    std::vector<Slot> slots_;
    uint64_t highest_ = 0;
    bool haveHighest_ = false;
};

}  // namespace ov
