// Hole punching toward a client that announced itself: rounds of one probe to each candidate,
// as many as the announcing message pays for under the punch budget, spread over 3 s.

#include <algorithm>

#include "net/rendezvous.hpp"
#include "session/host_session_impl.hpp"

namespace ov {

void HostSession::Impl::punch(const std::vector<Endpoint>& candidates, uint64_t token,
                              size_t triggerBytes) {
    std::optional<PunchBudget::Plan> plan =
        punchBudget.begin(candidates, triggerBytes, kPunchPasses);
    if (!plan) {
        // Refusals come in floods: one line a second at most, with how many there were.
        ++punchRefusals;
        if (!candidates.empty() && clock.now() - lastRefusalLog >= int64_t(kNanosPerSecond)) {
            lastRefusalLog = clock.now();
            log("punch refused (" + std::to_string(punchRefusals) + " since the last line, " +
                std::to_string(punchBudget.runs()) + " runs under way)");
            punchRefusals = 0;
        }
        return;
    }
    struct Run {
        PunchBudget::Plan plan;
        uint64_t token = 0;
        int passes = 0;
        EventLoop::TimerId timer = 0;
    };
    auto run = std::make_shared<Run>(Run{std::move(*plan), token, 0, 0});
    auto pass = [run](Impl& me) {
        WireMessage probe;
        probe.type = uint8_t(WireType::Probe);
        probe.token = run->token;
        probe.probeTime = static_cast<uint64_t>(me.clock.now());
        const Bytes datagram = encodeWireMessage(probe);
        const size_t targets = run->plan.targetsOf(run->passes);
        for (size_t i = 0; i < targets; ++i)
            if (me.punchBudget.allowProbe(run->plan.targets[i], me.clock.now()))
                me.loop->send(run->plan.targets[i], datagram);
        if (++run->passes < run->plan.firstPasses)
            return;
        me.punchBudget.finish();
        if (run->plan.firstPasses > 1)
            me.loop->cancel(run->timer);
    };
    // The first round at once; the rest spread over the punching time, so that few rounds
    // still cover a client whose own probes start late.
    pass(*this);
    if (run->plan.firstPasses > 1) {
        const int64_t interval =
            std::max(kPunchIntervalNs, kPunchIntervalNs * kPunchPasses / run->plan.firstPasses);
        run->timer = loop->every(interval, guarded(self, pass));
    }
}

}  // namespace ov
