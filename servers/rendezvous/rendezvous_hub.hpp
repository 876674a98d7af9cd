#pragma once
// The rendezvous protocol as the server sees it, without sockets: registrations, the
// introductions of a client and a host, the relay pairs and the per-source limits. The
// server's loop hands it every datagram with its sender and the time; it answers through the
// send function. Any number of threads at once (the server's loops): the signature checks of
// Registers run side by side, the tables are behind one lock held only for their lookups and
// updates. Time comes in as parameters.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "net/keyed_hash.hpp"
#include "net/source_limiter.hpp"
#include "net/token_bucket.hpp"
#include "servers/rendezvous/rendezvous_counters.hpp"
#include "wire/endpoint.hpp"

namespace ov {

struct WireMessage;

constexpr int64_t kRegistrationLifetimeNs = 30'000'000'000;  // after the last valid Register
constexpr int64_t kRelayIdleLifetimeNs = 60'000'000'000;     // a relay pair's silence
constexpr uint64_t kRegisterClockSkewMs = 60'000;            // a Register's timestamp against ours

// What one sender, or everyone together, may hold and ask for.
struct RendezvousLimits {
    size_t maxRegistrations = 100'000;
    size_t maxRegistrationsPerAddress = 256;  // a NAT can hide many hosts
    size_t maxRelays = 100'000;
    size_t maxRelaysPerAddress = 256;  // relay pairs created by one client address
    size_t maxSources = 65'536;        // addresses whose request rate is tracked
    // Per source address: every datagram but relayed ones (Register, Connect, junk). A host
    // registers every 5 s and a client connects every 500 ms, so this leaves room for many
    // behind one address.
    BucketRate requests{50, 100};
    // Per registered host: Connects answered with introductions; each one makes the host
    // punch toward the client's endpoints, which must not become a flood.
    BucketRate introductions{5, 20};
    // Per relay pair, datagrams in both directions together: a video session needs a few
    // thousand a second.
    BucketRate relayDatagrams{10'000, 5'000};
    // Per source address, bytes of relayed datagrams, whichever pairs they travel on.
    BucketRate relayBytes{16e6, 4e6};
};

// How often a relay pair asks an unconfirmed side to show that it receives there.
constexpr int64_t kRelayCheckIntervalNs = 250'000'000;

class RendezvousHub {
  public:
    using Send = std::function<void(const Endpoint& to, std::span<const uint8_t> datagram)>;
    // Called with the tables' lock held: one line at a time, whichever thread.
    using Log = std::function<void(const std::string& line)>;

    struct Stats {
        size_t registrations = 0;  // records held, including those kept to refuse replays
        size_t relays = 0;
        size_t sources = 0;
    };

    // hashKey: the secret of the tables' hashes (random in the server, fixed in tests).
    RendezvousHub(RendezvousLimits limits, Send send, Log log, uint64_t hashKey);

    // One datagram from `from`. now: steady-clock nanoseconds; unixMs: the system clock in
    // milliseconds since the Unix epoch (for the freshness of Register timestamps).
    void handle(std::span<const uint8_t> datagram, const Endpoint& from, int64_t now,
                uint64_t unixMs);
    // Same, answering through `out` instead of the constructor's send function (a loop's
    // batch of outgoing datagrams). `out` is called with the lock held: it must not call in.
    void handle(std::span<const uint8_t> datagram, const Endpoint& from, int64_t now,
                uint64_t unixMs, const Send& out);

    // Drops what has expired; the tables shrink only here (lookups ignore expired entries).
    void sweep(int64_t now, uint64_t unixMs);

    Stats stats() const;
    // Any thread.
    const RendezvousCounters& counters() const { return counters_; }
    RendezvousCounters& counters() { return counters_; }

  private:
    struct Registration {
        std::string hostId;
        Endpoint seen;                     // where its Register came from
        std::vector<Endpoint> candidates;  // at most 8
        uint64_t timestampMs = 0;          // the newest accepted timestamp
        int64_t lastValid = 0;             // steady time of the last valid Register
        TokenBucket introductions;
    };
    // One side of a relay pair. Nothing is relayed toward it until it has echoed a secret
    // of the server's in a Probe carried by a Relay (both clients and hosts answer one):
    // the addresses of a Register and a Connect are only what their senders wrote.
    struct RelaySide {
        Endpoint at;
        uint64_t secret = 0;  // the probe time of its check
        bool confirmed = false;
        int64_t lastCheck = 0;  // 0: never asked
    };
    struct RelayPair {
        RelaySide client;  // sent the Connect
        RelaySide host;    // the host's registered endpoint at that time
        std::string hostId;
        int64_t lastActive = 0;
        bool started = false;  // a datagram has been forwarded
        TokenBucket datagrams;
    };
    // Entries held per source address, for the per-address caps.
    struct AddressUse {
        size_t registrations = 0;
        size_t relays = 0;
    };

    // The members below but isSignedRegister and newSide run with mutex_ held.
    void forwardRelay(std::span<const uint8_t> datagram, uint64_t token, const Endpoint& from,
                      int64_t now, const Send& out);
    void checkSide(RelaySide& side, uint64_t token, int64_t now, const Send& out);
    static RelaySide newSide(const Endpoint& at);
    static bool isSignedRegister(const WireMessage& m, uint64_t unixMs);
    void onRegister(const WireMessage& m, const Endpoint& from, int64_t now, uint64_t unixMs,
                    const Send& out);
    void onConnect(const WireMessage& m, const Endpoint& from, int64_t now, const Send& out);
    bool isActive(const Registration& r, int64_t now) const;
    bool isRetained(const Registration& r, int64_t now, uint64_t unixMs) const;
    bool isLive(const RelayPair& p, int64_t now) const;
    void eraseRegistration(std::unordered_map<std::string, Registration, KeyedHash>::iterator it);
    void eraseRelay(std::unordered_map<uint64_t, RelayPair, KeyedHash>::iterator it);
    void release(uint32_t address, size_t AddressUse::*count);
    static void reply(const Send& out, const Endpoint& to, const WireMessage& m);

    RendezvousLimits limits_;
    Send send_;
    Log log_;
    mutable std::mutex mutex_;  // the tables and limiters below; counters_ are atomic
    SourceLimiter sources_;
    SourceLimiter relayBytes_;
    std::unordered_map<std::string, Registration, KeyedHash> registrations_;
    std::unordered_map<uint64_t, RelayPair, KeyedHash> relays_;
    std::unordered_map<uint32_t, AddressUse, KeyedHash> addressUse_;
    RendezvousCounters counters_;
};

}  // namespace ov
