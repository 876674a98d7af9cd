#pragma once
// What the host may spend on hole punching. An introduction or an offer names endpoints that
// nobody has shown to be willing: its sender may be spoofed, so the probes toward them are
// bounded by the size of the message that asked for them (two bytes sent per byte received:
// with the rendezvous server's own answer to a spoofed Connect, under three in all), by the
// number of endpoints and of punch runs at once, and by a probe rate in total and per target
// address. One thread (the host loop).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "net/source_limiter.hpp"
#include "net/token_bucket.hpp"
#include "wire/endpoint.hpp"

namespace ov {

constexpr size_t kProbeDatagramSize = 21;  // envelope header, token, reply flag, time

struct PunchLimits {
    size_t maxEndpoints = 8;  // per introduction or offer; the first ones are kept
    size_t maxRuns = 16;      // punch runs at once
    double bytesPerByte = 2;  // probe bytes per byte of the message that asked for them
    BucketRate total{400, 400};
    BucketRate perTarget{50, 50};  // per IPv4 address
    size_t maxTargets = 4096;      // addresses whose rate is tracked
};

class PunchBudget {
  public:
    struct Plan {
        // Distinct, the first ones: at most maxEndpoints, and no more than one round buys.
        std::vector<Endpoint> targets;
        int passes = 0;  // rounds of one probe to every target, at least 1
        // Rounds for the first target, the likeliest to work (the endpoint the server saw):
        // passes plus what the credit left over buys, so a lost probe need not end punching.
        int firstPasses = 0;
        // How many targets round `pass` (from 0) goes to: all, the first only, or none.
        size_t targetsOf(int pass) const {
            return pass < passes ? targets.size() : pass < firstPasses ? 1 : 0;
        }
    };

    PunchBudget(PunchLimits limits, uint64_t hashKey);

    // A run for the candidates named by a message of triggerBytes: nothing when there is no
    // candidate, when the message buys not even one probe, or when maxRuns are under way.
    // passes and firstPasses are capped at maxPasses. Each plan must be ended with finish().
    std::optional<Plan> begin(const std::vector<Endpoint>& candidates, size_t triggerBytes,
                              int maxPasses);
    void finish();
    // One probe toward `to` now; false when the total or that address's rate is spent.
    bool allowProbe(const Endpoint& to, int64_t now);

    // Forgets target addresses whose rates have refilled.
    void sweep(int64_t now) { perTarget_.sweep(now); }

    size_t runs() const { return runs_; }

  private:
    PunchLimits limits_;
    size_t runs_ = 0;
    TokenBucket total_;
    SourceLimiter perTarget_;
};

}  // namespace ov
