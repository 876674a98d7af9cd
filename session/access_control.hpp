#pragma once
// Who may become the host's current client: the six-digit PIN, compared in constant time, and
// the wrong-PIN lockout that every caller shares and that grows with each lock.
// Not thread-safe: the host session's loop thread only. Times are steady-clock nanoseconds,
// passed in by the caller.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ov {

constexpr uint64_t kNanosPerSecond = 1'000'000'000;
constexpr uint64_t kFailureWindowNs = 60 * kNanosPerSecond;  // wrong PINs counted for a minute
constexpr size_t kFailuresBeforeLock = 4;                    // the fifth inside a minute locks
constexpr uint64_t kFirstLockSeconds = 30;
constexpr uint64_t kMaxLockSeconds = 3600;

// What one Auth request earns: the AuthResult fields, and whether the peer is admitted now.
struct AuthVerdict {
    bool accepted = false;
    uint16_t lockSeconds = 0;  // remaining lock time, rounded up; 0 unless refused by a lock
    bool admitted = false;     // a correct PIN: the peer becomes authenticated and current
    bool operator==(const AuthVerdict&) const = default;
};

class AccessControl {
  public:
    using Log = std::function<void(const std::string& line)>;

    explicit AccessControl(std::string pin);
    // Wipes the PIN.
    ~AccessControl();
    AccessControl(const AccessControl&) = delete;
    AccessControl& operator=(const AccessControl&) = delete;

    // Replaces the PIN; the failures and the lock stay as they are.
    void setPin(std::string pin);

    // One Auth from a handshaken peer (who: its path text), first matching rule wins: an
    // authenticated peer is accepted whatever the lock; during a lock everyone else is refused
    // with the remaining time; a wrong PIN counts (the fifth in a minute locks); a correct one
    // admits and resets the lock length. Wrong PINs and locks are reported through log.
    AuthVerdict check(bool authenticated, std::string_view pin, uint64_t now,
                      const std::string& who, const Log& log);

    uint64_t lockedUntil() const { return lockedUntil_; }
    uint64_t nextLockSeconds() const { return lockSeconds_; }
    size_t recentFailures() const { return recentFailures_.size(); }

  private:
    bool matches(std::string_view pin) const;
    void countFailure(uint64_t now, const std::string& who, const Log& log);

    std::string pin_;
    std::vector<uint64_t> recentFailures_;      // times of wrong PINs inside the last minute
    uint64_t lockedUntil_ = 0;                  // no PIN is accepted before this time
    uint64_t lockSeconds_ = kFirstLockSeconds;  // length of the next lock
};

}  // namespace ov
