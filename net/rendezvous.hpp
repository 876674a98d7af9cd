#pragma once
// The UDP rendezvous protocol's constants, the signed registration, and sending and receiving
// on a path (a Relay through the rendezvous server, or direct). Free functions: any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "crypto/identity.hpp"
#include "net/path.hpp"
#include "wire/byte_codec.hpp"
#include "wire/header.hpp"

namespace ov {

class EventLoop;

constexpr uint16_t kRendezvousDefaultPort = 21116;
constexpr int64_t kRegisterIntervalNs = 5'000'000'000;  // the first one 5 s after start
constexpr int64_t kStunRefreshIntervalNs = 20'000'000'000;
constexpr int kHostStunRequestsPerRefresh = 2;  // back to back
constexpr int64_t kPunchIntervalNs = 40'000'000;
constexpr int kPunchPasses = 75;  // 3 s of probes
constexpr int64_t kClientConnectIntervalNs = 500'000'000;
constexpr int64_t kClientIntroductionTimeoutNs = 10'000'000'000;  // then the attempt ends
constexpr int64_t kClientProbeIntervalNs = 40'000'000;
constexpr int kClientStunRequests = 3;  // back to back (signaling mode), then a wait
constexpr int64_t kClientStunWaitNs = 1'500'000'000;

// ServerError codes of the rendezvous server.
constexpr uint8_t kServerErrorUnknownHost = 1;  // no registration under that host ID
constexpr uint8_t kServerErrorTokenInUse = 2;   // the token names another client's attempt

constexpr std::string_view kRegisterLabel = "OVREG";
constexpr size_t kRegisterSignedSize = kRegisterLabel.size() + kHostIdFieldSize + 8;

constexpr size_t kRelayHeaderSize = kHeaderSize + 8;  // envelope header, token

// "OVREG", the host-ID field (10 ASCII bytes) and the timestamp (ms since the Unix epoch,
// big-endian): the bytes the host signs and the rendezvous server verifies.
std::array<uint8_t, kRegisterSignedSize> registerSignatureInput(std::string_view hostId,
                                                                uint64_t timestampMs);

// Milliseconds since the Unix epoch from the system clock: the registration timestamp.
uint64_t unixTimeMs();

// The Register datagram signed with the identity: ID, key, timestamp, signature and the
// candidates (at most 8 are written).
Bytes makeRegister(const Identity& identity, uint64_t timestampMs,
                   const std::vector<Endpoint>& candidates);
// Same, now, with the local candidates for the host socket's port.
Bytes makeRegister(const Identity& identity, uint16_t localPort);

// A Relay envelope carrying the datagram for the token.
Bytes wrapRelay(uint64_t token, std::span<const uint8_t> datagram);

// The token of a Relay datagram; nothing for any other datagram. Never throws.
std::optional<uint64_t> relayToken(const uint8_t* data, size_t size);

// A datagram that came wrapped in a Relay, with the path it came on.
struct RelayedDatagram {
    Path path;                          // {relay, the server, the Relay's token}
    std::span<const uint8_t> datagram;  // borrowed from the Relay's bytes
};

// The carried datagram of a Relay that came from the rendezvous server at `server` (the
// caller has checked the sender); nothing if the datagram is not a Relay. Never throws.
std::optional<RelayedDatagram> unwrapRelay(const uint8_t* data, size_t size,
                                           const Endpoint& server);

// Direct: the datagram to the path's endpoint. Relay: wrapped with the path's token, to the
// rendezvous server. Any thread (EventLoop::send); false if the system refused it.
bool sendOnPath(const EventLoop& loop, const Path& path, std::span<const uint8_t> datagram);

}  // namespace ov
