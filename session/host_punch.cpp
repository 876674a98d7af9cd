// Hole punching toward a client that announced itself: a pass of probes to every candidate
// every 40 ms, 75 passes.

#include "net/rendezvous.hpp"
#include "session/host_session_impl.hpp"

namespace ov {

void HostSession::Impl::punch(std::vector<Endpoint> candidates, uint64_t token) {
    struct Run {
        std::vector<Endpoint> candidates;
        uint64_t token = 0;
        int passes = 0;
        EventLoop::TimerId timer = 0;
    };
    auto run = std::make_shared<Run>(Run{std::move(candidates), token, 0, 0});
    // Set before the first firing: the timer runs on this thread, after this call.
    run->timer = loop->every(kPunchIntervalNs, guarded([run](Impl& me) {
                                 if (++run->passes > kPunchPasses) {
                                     me.loop->cancel(run->timer);
                                     return;
                                 }
                                 WireMessage probe;
                                 probe.type = uint8_t(WireType::Probe);
                                 probe.token = run->token;
                                 probe.probeTime = static_cast<uint64_t>(me.now());
                                 const Bytes datagram = encodeWireMessage(probe);
                                 for (const Endpoint& to : run->candidates)
                                     me.loop->send(to, datagram);
                             }));
}

}  // namespace ov
