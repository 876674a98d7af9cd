#pragma once
// orvane-rendezvous: the UDP rendezvous server (registrations, introductions, relay) with a
// STUN binding responder on a second port. The rendezvous port is served by one or more
// worker threads, each with its own socket on that port (SO_REUSEPORT on Linux, so the system
// spreads the senders over them), receiving and sending in batches; they share one
// RendezvousHub. The STUN port has its own ov::EventLoop. Public members: any thread but the
// server's own threads.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "net/rendezvous.hpp"
#include "net/stun.hpp"
#include "servers/rendezvous/rendezvous_hub.hpp"
#include "wire/endpoint.hpp"

namespace ov {

constexpr int64_t kSweepIntervalNs = 1'000'000'000;  // expired entries leave the tables
constexpr int kWorkerWaitMs = 20;  // an idle worker looks at the stop flag this often

// The server's clocks; replaceable so that tests can move time. Called from both loop threads.
struct RendezvousClock {
    std::function<int64_t()> steadyNs;  // steady-clock nanoseconds
    std::function<uint64_t()> unixMs;   // system clock, ms since the Unix epoch
    static RendezvousClock system();
};

struct RendezvousServerConfig {
    Endpoint listen{0, kRendezvousDefaultPort};  // address 0: every interface; port 0: any
    // On the same address; 0: any free port; nothing: no STUN responder.
    std::optional<uint16_t> stunPort = kStunDefaultPort;
    RendezvousLimits limits;
    // Worker threads on the rendezvous port; more than 1 only where sockets can share a port
    // (Linux), otherwise the constructor throws "port sharing is not supported".
    unsigned threads = 1;
    RendezvousClock clock = RendezvousClock::system();
    // One line per event; called by one worker thread at a time.
    std::function<void(const std::string&)> log;
};

class RendezvousServer {
  public:
    // Binds both sockets and starts serving. Throws std::runtime_error ("UDP port <n> is in
    // use", "cannot bind UDP socket to <address>:<port>") when a socket cannot be had.
    explicit RendezvousServer(RendezvousServerConfig config);
    // Stops serving.
    ~RendezvousServer();
    RendezvousServer(const RendezvousServer&) = delete;
    RendezvousServer& operator=(const RendezvousServer&) = delete;

    uint16_t port() const;
    uint16_t stunPort() const;  // 0 when there is no STUN responder

    // The hub's table sizes; empty once stopped. Not while another thread calls stop().
    RendezvousHub::Stats stats() const;

    // The /metrics page: the hub's counters, the STUN responder's and the table sizes. Any
    // thread but the loops'; the table sizes are left out once stopped.
    std::string metricsText() const;

    // Stops serving (the workers notice within kWorkerWaitMs); the sockets close when the
    // server is destroyed.
    void stop();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ov
