#include "servers/signal/offer_rate_limiter.hpp"

namespace ov {

void OfferRateLimiter::dropExpired(std::deque<Clock::time_point>& times,
                                   Clock::time_point now) const {
    while (!times.empty() && now - times.front() >= window_) {
        times.pop_front();
    }
}

void OfferRateLimiter::sweep(Clock::time_point now) {
    // At most once a window, so the map holds only keys with offers of the last two windows.
    if (now - lastSweep_ < window_) {
        return;
    }
    lastSweep_ = now;
    for (auto it = offers_.begin(); it != offers_.end();) {
        dropExpired(it->second, now);
        it = it->second.empty() ? offers_.erase(it) : std::next(it);
    }
}

bool OfferRateLimiter::allow(const std::string& key, Clock::time_point now) {
    sweep(now);
    auto& times = offers_[key];
    dropExpired(times, now);
    if (times.size() >= limit_) {
        return false;
    }
    times.push_back(now);
    return true;
}

}  // namespace ov
