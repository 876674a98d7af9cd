#pragma once
// A UDP proxy on 127.0.0.1 between one client and one upstream peer (a host or a server) that
// can delay, drop, duplicate, reorder and cut the traffic, and squeeze it through a bottleneck
// link with a drop-tail queue, each direction on its own, as the test asks. The client sends to
// endpoint(); the proxy forwards from a second socket of its own, which passes on only what comes
// from the upstream peer, so it also stands in for a NAT that admits no stranger. A filter can
// rewrite or drop single datagrams.
//
// A datagram goes: random loss, the filter, the bottleneck link (its queue may drop it), then
// the delay, jitter and reordering after it has left the link; it is sent from a timer thread
// at that moment.
//
// Threads: every member may be called from any thread. The proxy runs two loop threads and a
// timer thread; the filter runs on the loop threads under the proxy's lock, so it must not
// call back into the proxy.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "tests/support/bottleneck_link.hpp"
#include "wire/endpoint.hpp"

namespace ov::test {

enum class Direction { ToUpstream = 0, ToClient = 1 };

struct Faults {
    double dropPercent = 0;       // datagrams lost at random
    double duplicatePercent = 0;  // datagrams sent twice
    double reorderPercent = 0;    // datagrams held back by reorderDelayNs, so later ones pass
    int64_t delayNs = 0;          // added to every datagram
    int64_t jitterNs = 0;         // the delay varies at random by up to this much either way
    int64_t reorderDelayNs = 3'000'000;
};

struct ProxyCounters {
    uint64_t forwarded = 0;  // datagrams sent on (a duplicate counts once more)
    uint64_t dropped = 0;    // by chance, by a cut, by the filter or at the link's queue
    uint64_t duplicated = 0;
    uint64_t reordered = 0;
    LinkCounters link;  // the bottleneck: queue drops and queue delay
};

class UdpFaultProxy {
  public:
    // A datagram's replacement, or nothing to drop it.
    using Filter =
        std::function<std::optional<std::vector<uint8_t>>(Direction, std::span<const uint8_t>)>;

    // Forwards to `upstream`; the random choices come from `seed`, so a run can be repeated.
    // The client side listens on `listenPort` (0: any free port).
    explicit UdpFaultProxy(Endpoint upstream, uint64_t seed = 1, uint16_t listenPort = 0);
    ~UdpFaultProxy();
    UdpFaultProxy(const UdpFaultProxy&) = delete;
    UdpFaultProxy& operator=(const UdpFaultProxy&) = delete;

    // Where the client sends: 127.0.0.1 and the proxy's client-side port.
    Endpoint endpoint() const;
    // The address the upstream peer sees the client at: 127.0.0.1 and the second port.
    Endpoint upstreamSide() const;

    void setFaults(Direction direction, const Faults& faults);
    void setFaults(const Faults& both);
    // The bottleneck from now on (a schedule counts from now); the default is unlimited.
    void setLink(Direction direction, const LinkConfig& link);
    void setLink(const LinkConfig& both);
    // Drops everything in both directions for the next durationNs.
    void cutFor(int64_t durationNs);
    // Drops everything until unblocked.
    void setBlocked(bool blocked);
    void setFilter(Filter filter);

    ProxyCounters counters(Direction direction) const;

  private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace ov::test
