#include "session/punch_budget.hpp"

#include <algorithm>

namespace ov {

PunchBudget::PunchBudget(PunchLimits limits, uint64_t hashKey)
    : limits_(limits),
      total_(limits.total, 0),
      perTarget_(limits.perTarget, limits.maxTargets, hashKey) {}

std::optional<PunchBudget::Plan> PunchBudget::begin(const std::vector<Endpoint>& candidates,
                                                    size_t triggerBytes, int maxPasses) {
    if (runs_ >= limits_.maxRuns)
        return std::nullopt;
    const double credit = limits_.bytesPerByte * double(triggerBytes);
    const size_t affordable = size_t(credit / double(kProbeDatagramSize));
    Plan plan;
    for (const Endpoint& e : candidates) {
        if (plan.targets.size() == std::min(limits_.maxEndpoints, affordable))
            break;
        if (std::find(plan.targets.begin(), plan.targets.end(), e) == plan.targets.end())
            plan.targets.push_back(e);
    }
    if (plan.targets.empty())
        return std::nullopt;
    const double passCost = double(kProbeDatagramSize * plan.targets.size());
    plan.passes = std::min(maxPasses, int(credit / passCost));
    if (plan.passes < 1)
        return std::nullopt;
    const double left = credit - passCost * plan.passes;
    plan.firstPasses = std::min(maxPasses, plan.passes + int(left / double(kProbeDatagramSize)));
    ++runs_;
    return plan;
}

void PunchBudget::finish() {
    if (runs_ > 0)
        --runs_;
}

bool PunchBudget::allowProbe(const Endpoint& to, int64_t now) {
    // The target's own rate first: a spent target must not use up the shared total.
    return perTarget_.allow(to.address, now) && total_.take(limits_.total, now);
}

}  // namespace ov
