#include "session/access_control.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "crypto/constant_time.hpp"

namespace ov {
namespace {

void wipe(std::string& secret) {
    secureWipe(secret.data(), secret.size());
    secret.clear();
}

void logLine(const AccessControl::Log& log, const std::string& line) {
    if (log)
        log(line);
}

}  // namespace

AccessControl::AccessControl(std::string pin) : pin_(std::move(pin)) {}

AccessControl::~AccessControl() {
    wipe(pin_);
}

void AccessControl::setPin(std::string pin) {
    wipe(pin_);
    pin_ = std::move(pin);
    wipe(pin);
}

bool AccessControl::matches(std::string_view pin) const {
    // Only the length may show through the timing; the digits are compared without early exit.
    return pin.size() == pin_.size() &&
           constantTimeEqual(reinterpret_cast<const uint8_t*>(pin.data()),
                             reinterpret_cast<const uint8_t*>(pin_.data()), pin.size());
}

AuthVerdict AccessControl::check(bool authenticated, std::string_view pin, uint64_t now,
                                 const std::string& who, const Log& log) {
    if (authenticated)
        return {true, 0, false};
    if (now < lockedUntil_) {
        const uint64_t remaining = (lockedUntil_ - now) / kNanosPerSecond + 1;
        return {false, static_cast<uint16_t>(remaining), false};
    }
    if (!matches(pin)) {
        countFailure(now, who, log);
        return {false, 0, false};
    }
    recentFailures_.clear();
    lockSeconds_ = kFirstLockSeconds;
    return {true, 0, true};
}

void AccessControl::countFailure(uint64_t now, const std::string& who, const Log& log) {
    std::erase_if(recentFailures_, [now](uint64_t t) { return now - t >= kFailureWindowNs; });
    recentFailures_.push_back(now);
    logLine(log, "wrong PIN from " + who + " (" + std::to_string(recentFailures_.size()) +
                     " in the last minute)");
    if (recentFailures_.size() <= kFailuresBeforeLock)
        return;
    lockedUntil_ = now + lockSeconds_ * kNanosPerSecond;
    logLine(log, "too many wrong PINs: locked for " + std::to_string(lockSeconds_) + " s");
    lockSeconds_ = std::min(2 * lockSeconds_, kMaxLockSeconds);
    recentFailures_.clear();
}

}  // namespace ov
