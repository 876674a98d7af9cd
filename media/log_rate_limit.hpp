#pragma once
// A bound on how many lines a chatty source may log: at most `lines` per period, the rest
// counted and named with the next line let through. Not thread-safe; time is passed in.

#include <cstdint>
#include <optional>

namespace ov {

class LogRateLimit {
  public:
    LogRateLimit(uint32_t lines, int64_t periodNs) : lines_(lines), periodNs_(periodNs) {}

    // Whether a line at now may go out: nullopt when it is to be dropped, else how many lines
    // were dropped since the last one that went out.
    std::optional<uint64_t> admit(int64_t now) {
        if (!started_ || now - periodStart_ >= periodNs_) {
            started_ = true;
            periodStart_ = now;
            sent_ = 0;
        }
        if (sent_ >= lines_) {
            ++dropped_;
            return std::nullopt;
        }
        ++sent_;
        const uint64_t dropped = dropped_;
        dropped_ = 0;
        return dropped;
    }

  private:
    uint32_t lines_;
    int64_t periodNs_;
    bool started_ = false;
    int64_t periodStart_ = 0;
    uint32_t sent_ = 0;
    uint64_t dropped_ = 0;
};

}  // namespace ov
