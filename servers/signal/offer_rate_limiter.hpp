#pragma once
// Sliding-window count of forwarded offers per host ID. Time comes in as a parameter.
// One thread (the server's io thread).

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <unordered_map>

namespace ov {

constexpr size_t kOffersPerWindow = 10;  // more than 10 a minute are refused
constexpr std::chrono::seconds kOfferWindow{60};

class OfferRateLimiter {
  public:
    using Clock = std::chrono::steady_clock;

    explicit OfferRateLimiter(size_t limit = kOffersPerWindow,
                              Clock::duration window = kOfferWindow)
        : limit_(limit), window_(window) {}

    // Counts one offer for key at now and says yes, unless `limit` offers were already counted
    // for key within the window that ends at now; a refused offer is not counted.
    bool allow(const std::string& key, Clock::time_point now);

    // Keys still holding offers inside the window (old ones are swept out as time passes).
    size_t trackedKeys() const { return offers_.size(); }

  private:
    void dropExpired(std::deque<Clock::time_point>& times, Clock::time_point now) const;
    void sweep(Clock::time_point now);

    size_t limit_;
    Clock::duration window_;
    std::unordered_map<std::string, std::deque<Clock::time_point>> offers_;
    Clock::time_point lastSweep_{};
};

}  // namespace ov
