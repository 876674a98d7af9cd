#pragma once
// The rate at which the host's datagrams arrived at the client, over a sliding window of
// arrival time: the "incoming rate" R_hat that the delay-based controller decreases to.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

namespace ov {

class ArrivedRate {
  public:
    static constexpr int64_t kWindowNs = 500'000'000;
    static constexpr int64_t kMinSpanNs = 150'000'000;  // no rate from a shorter span

    // One datagram of sizeBytes that arrived at arrivalNs (client clock). An arrival older
    // than the newest counts as arriving with it.
    void add(int64_t arrivalNs, size_t sizeBytes);
    std::optional<int64_t> bitsPerSecond() const { return bitsPerSecond(kWindowNs); }
    // Over the last spanNs of the window only (at least kMinSpanNs): what a link that just
    // narrowed carries now, which the whole window still averages with what it carried before.
    std::optional<int64_t> bitsPerSecond(int64_t spanNs) const;
    void clear();

  private:
    struct Sample {
        int64_t arrivalNs;
        uint64_t bytes;
    };
    std::deque<Sample> samples_;
    uint64_t bytes_ = 0;
};

}  // namespace ov
