#pragma once
// The client's side of rate control: records the Sealed datagrams of the host as they arrive
// and cuts them into receiver reports, one every kIntervalNs while datagrams come in, or
// sooner when a report is full or the next arrival does not fit its offsets.
//
// Not thread-safe: the client's loop thread only.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "wire/rate_feedback.hpp"

namespace ov {

class ReportBuilder {
  public:
    static constexpr int64_t kIntervalNs = 50'000'000;

    // A datagram of the host under its sequence number that opened at arrivalNs. Returns the
    // pending report when this arrival does not fit it (it then starts the next one).
    std::optional<ReceiverReport> onDatagram(uint64_t sequence, size_t sizeBytes,
                                             int64_t arrivalNs);
    // The pending report when one is due at nowNs.
    std::optional<ReceiverReport> takeDue(int64_t nowNs);

    void reset() { *this = ReportBuilder(); }

  private:
    ReceiverReport finish();

    ReceiverReport pending_;
    bool open_ = false;
    int64_t openedAt_ = 0;
    uint32_t nextNumber_ = 1;
    uint32_t datagrams_ = 0;
    uint64_t bytes_ = 0;
    uint64_t highest_ = 0;
};

}  // namespace ov
