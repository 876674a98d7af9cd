#pragma once
// What the rendezvous server has done since it started, for /metrics: counted on the loop
// threads, read from any thread.

#include <atomic>
#include <cstdint>

namespace ov {

class MetricsText;

struct RendezvousCounters {
    using Count = std::atomic<uint64_t>;

    Count registrations;     // Registers accepted (first ones and refreshes)
    Count introductions;     // Connects answered with an Introduce to both sides
    Count relayPairs;        // relay pairs created
    Count relayedDatagrams;  // forwarded between the two sides of a pair
    Count relayedBytes;
    Count unknownHost;  // Connects for a host not registered
    Count stunAnswers;
    // Datagrams dropped, by the limit or check that dropped them.
    Count droppedSourceRate;        // over the sender's request rate
    Count droppedIntroductionRate;  // over the host's introduction rate
    Count droppedRegistrationFull;  // registration table or the address's share full
    Count droppedBadRegister;       // stale timestamp, wrong key, bad signature, replay
    Count droppedRelay;             // unknown or expired token, or not one of the two sides
    Count droppedRelayRate;         // over the pair's rate or the sender's relayed bytes
    Count droppedRelayUnconfirmed;  // toward a side that has not answered its check
    Count droppedOther;             // not a message for the server, or undecodable
    Count droppedStunRate;          // STUN requests over the sender's rate
    Count tokenInUse;               // Connects with another client's token

    void write(MetricsText& m) const;
};

}  // namespace ov
