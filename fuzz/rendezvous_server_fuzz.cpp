// The rendezvous server's logic fed arbitrary datagrams from four senders (a registered host,
// two clients behind one address, a stranger) as time moves on: nothing may crash, the tables
// must stay within their caps, and the server may only answer those senders.
//
// Input: records of one control byte, a 16-bit big-endian length and that many datagram
// bytes. Control: bits 0-1 the sender; bits 2-4 a step s, the clock moves s*s seconds first;
// bit 5 sends a freshly signed Register of the host identity instead of the bytes; bit 6
// sweeps the tables afterwards.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "crypto/identity.hpp"
#include "net/rendezvous.hpp"
#include "servers/rendezvous/rendezvous_hub.hpp"

namespace {

constexpr std::array<ov::Endpoint, 4> kSenders = {{
    {0x0A000001, 9000},  // the host
    {0x0A000002, 5000},  // a client
    {0x0A000002, 5001},  // another client at the same address
    {0x0A000003, 7000},  // a stranger
}};
constexpr int64_t kSecondNs = 1'000'000'000;

void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "rendezvous server: %s\n", what);
        std::abort();
    }
}

const ov::Identity& hostIdentity() {
    static const ov::Identity id = [] {
        ov::Key32 seed;
        seed.fill(7);
        return ov::identityFromSeed(seed);
    }();
    return id;
}

ov::RendezvousLimits smallLimits() {
    ov::RendezvousLimits l;
    l.maxRegistrations = 4;
    l.maxRegistrationsPerAddress = 2;
    l.maxRelays = 6;
    l.maxRelaysPerAddress = 3;
    l.maxSources = 3;
    l.requests = ov::BucketRate{5, 20};
    l.introductions = ov::BucketRate{2, 8};
    return l;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ov::RendezvousLimits limits = smallLimits();
    ov::RendezvousHub hub(
        limits,
        [](const ov::Endpoint& to, std::span<const uint8_t> bytes) {
            bool known = false;
            for (const ov::Endpoint& s : kSenders) {
                known = known || s == to;
            }
            require(known, "sent to an endpoint that never sent anything");
            require(bytes.size() >= 4, "sent less than a header");
        },
        [](const std::string&) {}, 0x5EED);
    int64_t now = 1000 * kSecondNs;
    uint64_t unixMs = 1'767'225'600'000;
    hub.handle(ov::makeRegister(hostIdentity(), unixMs, {}), kSenders[0], now, unixMs);

    size_t pos = 0;
    while (pos + 3 <= size) {
        const uint8_t control = data[pos];
        const size_t length =
            std::min<size_t>(size_t(data[pos + 1]) << 8 | data[pos + 2], size - pos - 3);
        std::span<const uint8_t> datagram(data + pos + 3, length);
        pos += 3 + length;

        const int64_t step = (control >> 2) & 7;
        now += step * step * kSecondNs;
        unixMs += uint64_t(step * step * 1000);
        const ov::Endpoint& from = kSenders[control & 3];
        if (control & 0x20) {
            hub.handle(ov::makeRegister(hostIdentity(), unixMs, {}), from, now, unixMs);
        } else {
            hub.handle(datagram, from, now, unixMs);
        }
        if (control & 0x40) {
            hub.sweep(now, unixMs);
        }
        const ov::RendezvousHub::Stats stats = hub.stats();
        require(stats.registrations <= limits.maxRegistrations, "registrations over the cap");
        require(stats.relays <= limits.maxRelays, "relay pairs over the cap");
        require(stats.sources <= limits.maxSources, "sources over the cap");
    }
    return 0;
}
