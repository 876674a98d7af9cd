// The rendezvous server over real sockets on 127.0.0.1, with a clock the tests move.

#include "servers/rendezvous/rendezvous_server.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "crypto/ed25519.hpp"
#include "crypto/host_id.hpp"
#include "net/endpoint_text.hpp"
#include "net/stun.hpp"
#include "servers/rendezvous/rendezvous_test_support.hpp"

namespace ov {
namespace {

using test::connectMessage;
using test::identityNumber;
using test::kLoopback;
using test::ManualClock;
using test::Peer;
using test::seconds;

// Dereferences the parse result unchecked, so it is only for literals that are known to parse.
Endpoint ep(const char* text) {
    return *parseEndpoint(text);
}

// Each test gets its own server on free loopback ports, driven by a clock that stands still until
// the test advances it. Peers send from the test thread and the server answers from its own. To
// prove that something was dropped, a test sends a later request that must be answered and then
// checks that nothing else is waiting. This works because a single worker takes the datagrams in
// order.
class RendezvousServerTest : public ::testing::Test {
  protected:
    void SetUp() override { start(); }

    // May be called again inside a test to apply other limits. The new server starts with empty
    // tables and full rate buckets, while the peers' sockets, the clock and the collected log
    // lines carry over.
    void start(RendezvousLimits limits = {}) {
        // The old server goes first, so its threads have stopped before another one starts to use
        // the same clock and log.
        server_.reset();
        RendezvousServerConfig config;
        config.listen = Endpoint{kLoopback, 0};
        config.stunPort = 0;
        config.limits = limits;
        config.clock = clock_.clock();
        // Runs on a worker thread while the test thread may be reading the lines, hence the mutex
        // here and in log().
        config.log = [this](const std::string& line) {
            std::lock_guard lock(logMutex_);
            log_.push_back(line);
        };
        server_ = std::make_unique<RendezvousServer>(config);
    }

    // Asks for the port on each call, because every start() binds a new one. An endpoint kept from
    // before a restart would point at the old server.
    Endpoint server() const { return Endpoint{kLoopback, server_->port()}; }
    Endpoint stun() const { return Endpoint{kLoopback, server_->stunPort()}; }

    Bytes registerBytes(const Identity& id, std::vector<Endpoint> candidates = {},
                        int64_t skewMs = 0) {
        // A negative skew wraps around as uint64_t and the addition wraps it back:
        // 1'767'225'600'000 with a skew of -61'000 gives 1'767'225'539'000.
        return makeRegister(id, clock_.unixMs() + uint64_t(skewMs), candidates);
    }

    // Registers and expects the PublicEndpoint answer.
    void registerHost(Peer& host, const Identity& id, std::vector<Endpoint> candidates = {}) {
        // The timestamp comes from the manual clock, so a second call without an advance signs the
        // same timestamp again.
        host.send(server(), registerBytes(id, std::move(candidates)));
        const WireMessage answer = host.receiveMessage();
        // A failed ASSERT leaves only this helper. The test that called it carries on, so one lost
        // answer can show up as several failures.
        ASSERT_EQ(answer.type, uint8_t(WireType::PublicEndpoint));
        ASSERT_EQ(answer.endpoint, host.endpoint());
    }

    // Connects and expects both introductions; returns nothing else.
    void introduce(Peer& host, Peer& client, const Identity& id, uint64_t token) {
        // Reads both introductions off the sockets, so that a later receive or nothingWaiting()
        // sees only what came after them.
        client.send(server(), connectMessage(id.id, token));
        ASSERT_EQ(host.receiveMessage().type, uint8_t(WireType::Introduce));
        ASSERT_EQ(client.receiveMessage().type, uint8_t(WireType::Introduce));
    }

    // The usual start of a relay test: host 1 registered, a client introduced with token, and
    // both sides confirmed on the relay.
    Identity introducedPair(Peer& host, Peer& client, uint64_t token) {
        // Always identity 1. A test that needs a second host has to register it itself.
        const Identity id = identityNumber(1);
        registerHost(host, id);
        introduce(host, client, id, token);
        confirmRelay(host, client, token);
        return id;
    }

    void confirmRelay(Peer& host, Peer& client, uint64_t token) {
        test::confirmRelay(server(), host, client, token);
    }

    // Also serves as the sentinel in many tests: the error must be the next datagram this client
    // receives, so an unexpected earlier answer fails the type check.
    uint8_t serverErrorFor(Peer& client, const std::string& hostId, uint64_t token) {
        client.send(server(), connectMessage(hostId, token));
        const WireMessage m = client.receiveMessage();
        // EXPECT rather than ASSERT, because the ASSERT macros can only be used in functions that
        // return void.
        EXPECT_EQ(m.type, uint8_t(WireType::ServerError));
        return m.errorCode;
    }

    std::vector<std::string> log() {
        // Hands back a copy taken under the lock, so the caller can search it while the workers go
        // on logging.
        std::lock_guard lock(logMutex_);
        return log_;
    }

    ManualClock clock_;
    std::mutex logMutex_;
    std::vector<std::string> log_;
    std::unique_ptr<RendezvousServer> server_;  // last: stopped before what it logs into
};

TEST_F(RendezvousServerTest, ValidRegisterIsAnsweredWithTheEndpointTheServerSaw) {
    Peer host;
    const Identity id = identityNumber(1);
    // The candidate is a different address from the socket's own. The answer and the log line must
    // both carry the endpoint the datagram came from, not the claimed one.
    registerHost(host, id, {ep("192.168.1.20:9000")});
    EXPECT_EQ(log(), std::vector<std::string>{"registered host " + formatHostId(id.id) + " at " +
                                              formatEndpoint(host.endpoint())});
    // A refresh from the same endpoint is answered too, and logged no more.
    registerHost(host, id);
    EXPECT_EQ(log().size(), 1u);
}

TEST_F(RendezvousServerTest, ForgedOrStaleRegisterGetsNoAnswer) {
    const Identity id = identityNumber(1);
    const Identity other = identityNumber(2);
    struct Case {
        const char* name;
        Bytes bytes;
    };
    std::vector<Case> cases;
    {
        Bytes b = registerBytes(id);
        // The offsets add up to 54, so bytes 0 to 53 come before the signature and flipping one
        // bit here leaves all the signed fields intact.
        b[4 + 10 + 32 + 8] ^= 1;  // first signature byte
        cases.push_back({"signature altered", b});
    }
    {
        Bytes b = registerBytes(id);
        // Index 53, the last timestamp byte, directly before the signature. The signature itself
        // is unchanged but now covers other input.
        b[4 + 10 + 32 + 7] ^= 1;  // timestamp no longer the signed one
        cases.push_back({"timestamp altered", b});
    }
    {
        // Signed by its own key, but claiming another host's ID.
        WireMessage m = decodeWireMessage(registerBytes(id));
        m.hostId = other.id;
        // The signature is made over the altered ID, so it verifies against the carried key. Only
        // the check that the ID belongs to that key can refuse this one.
        const auto input = registerSignatureInput(m.hostId, m.timestamp);
        m.signature = ed25519Sign(id.seed, input.data(), input.size());
        cases.push_back({"ID not derived from the key", encodeWireMessage(m)});
    }
    {
        // The right ID and a valid signature, but by a key that is not the carried one.
        WireMessage m = decodeWireMessage(registerBytes(id));
        const auto input = registerSignatureInput(m.hostId, m.timestamp);
        // Here the ID and the carried key do belong together, so only verifying the signature
        // against that key can refuse it.
        m.signature = ed25519Sign(other.seed, input.data(), input.size());
        cases.push_back({"signed by another key", encodeWireMessage(m)});
    }
    // This case and the next are signed correctly and fail on time alone, one on each side of the
    // server's clock.
    cases.push_back({"61 s old", registerBytes(id, {}, -61'000)});
    cases.push_back({"61 s ahead", registerBytes(id, {}, 61'000)});
    {
        Bytes b = registerBytes(id);
        // 60 bytes reach past the start of the signature at 54 but not to its end, so the message
        // breaks off inside its last checked field.
        b.resize(60);
        cases.push_back({"truncated", b});
    }

    Peer host;
    for (const Case& c : cases) {
        host.send(server(), c.bytes);
    }
    // Answers come in order: the valid one's answer must be the first to arrive.
    host.send(server(), registerBytes(id, {}, 59'000));
    const WireMessage answer = host.receiveMessage();
    EXPECT_EQ(answer.type, uint8_t(WireType::PublicEndpoint));
    // All the accepted answers would look alike, so it is the absence of a second one that shows
    // the bad messages went unanswered.
    EXPECT_TRUE(host.nothingWaiting());
    Peer client;
    // Asks for the ID that the third case claimed. Silence alone would not show that the table was
    // left untouched.
    EXPECT_EQ(serverErrorFor(client, other.id, 1), kServerErrorUnknownHost)
        << "the forged ID was not registered";
}

TEST_F(RendezvousServerTest, ConnectIntroducesEachSideToTheOther) {
    Peer host, client;
    const Identity id = identityNumber(1);
    registerHost(host, id, {ep("10.0.0.5:9000"), ep("172.16.0.9:9000")});
    // The token uses all eight bytes with different values, so a truncated or byte-swapped copy
    // would not compare equal below.
    client.send(server(), connectMessage(id.id, 0x1234'5678'9ABC'DEF0, {ep("192.168.1.2:5000")}));

    const auto toHost = host.receive();
    ASSERT_TRUE(toHost);
    EXPECT_EQ(toHost->from, server());
    const WireMessage h = decodeWireMessage(toHost->bytes);
    EXPECT_EQ(h.type, uint8_t(WireType::Introduce));
    // The same message type goes to both sides, and this flag tells them apart. Each side gets the
    // other's observed endpoint and the other's candidates.
    EXPECT_TRUE(h.forHost);
    EXPECT_EQ(h.token, 0x1234'5678'9ABC'DEF0u);
    EXPECT_EQ(h.endpoint, client.endpoint());
    EXPECT_EQ(h.endpoints, std::vector<Endpoint>{ep("192.168.1.2:5000")});

    const WireMessage c = client.receiveMessage();
    EXPECT_EQ(c.type, uint8_t(WireType::Introduce));
    EXPECT_FALSE(c.forHost);
    EXPECT_EQ(c.token, 0x1234'5678'9ABC'DEF0u);
    EXPECT_EQ(c.endpoint, host.endpoint());
    EXPECT_EQ(c.endpoints, (std::vector<Endpoint>{ep("10.0.0.5:9000"), ep("172.16.0.9:9000")}));

    EXPECT_EQ(log().back(), "introduced client " + formatEndpoint(client.endpoint()) + " to host " +
                                formatHostId(id.id) + " at " + formatEndpoint(host.endpoint()));
}

TEST_F(RendezvousServerTest, UnknownHostIdGivesServerErrorOne) {
    Peer client;
    EXPECT_EQ(serverErrorFor(client, identityNumber(1).id, 7), kServerErrorUnknownHost);
    // A second ID that nobody registered, given as plain text instead of being derived from a
    // seed.
    EXPECT_EQ(serverErrorFor(client, "CSM7N-BFRC", 7), kServerErrorUnknownHost);
}

TEST_F(RendezvousServerTest, RelayedDatagramsReachOnlyThePairedEndpoint) {
    Peer host, client, stranger;
    constexpr uint64_t kToken = 99;
    const Identity id = introducedPair(host, client, kToken);

    // The wrapped bytes are compared as a whole, so the token in the wrapping has to arrive
    // unchanged along with the payload.
    const Bytes toHost = wrapRelay(kToken, test::bytesOf("probe for the host"));
    client.send(server(), toHost);
    auto got = host.receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->bytes, toHost) << "forwarded in the same wrapping";
    EXPECT_EQ(got->from, server());

    const Bytes toClient = wrapRelay(kToken, test::bytesOf("reply for the client"));
    host.send(server(), toClient);
    got = client.receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->bytes, toClient);

    // A third endpoint knows the token but is neither side; it cannot claim it either.
    stranger.send(server(), wrapRelay(kToken, test::bytesOf("from a stranger")));
    // Token 100 was never introduced, while 99 is live but belongs to two other endpoints. Both
    // datagrams must vanish without an error being sent back.
    stranger.send(server(), wrapRelay(kToken + 1, test::bytesOf("unknown token")));
    // The host is registered, so the refusal is about the token: a Connect cannot take over one
    // that a live pair is using. It also shows that the two datagrams before it drew no answer.
    EXPECT_EQ(serverErrorFor(stranger, id.id, kToken), kServerErrorTokenInUse);
    stranger.send(server(), wrapRelay(kToken, test::bytesOf("still a stranger")));

    const Bytes last = wrapRelay(kToken, test::bytesOf("last"));
    client.send(server(), last);
    got = host.receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->bytes, last) << "nothing from the stranger came before it";
    EXPECT_TRUE(host.nothingWaiting());
    EXPECT_TRUE(client.nothingWaiting());
    EXPECT_TRUE(stranger.nothingWaiting());

    const auto lines = log();
    // Traffic ran in both directions and the stranger tried as well, yet the start of the relay is
    // logged once per pair, not once per side or datagram.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.starts_with("relay started"); }),
              1);
    EXPECT_EQ(lines.back(), "relay started between client " + formatEndpoint(client.endpoint()) +
                                " and host " + formatHostId(id.id) + " at " +
                                formatEndpoint(host.endpoint()));
}

TEST_F(RendezvousServerTest, StunAnswerParsesToTheSendersEndpoint) {
    Peer peer;
    const StunRequest request = makeStunRequest();
    peer.send(stun(), request.bytes);
    const auto got = peer.receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->from, stun());
    // The parser gets the transaction ID of this request, so the response is read as the answer to
    // it.
    EXPECT_EQ(parseStunResponse(got->bytes.data(), got->bytes.size(), request.transactionId),
              peer.endpoint());
}

TEST_F(RendezvousServerTest, RegistrationExpiresThirtySecondsAfterTheLastValidOne) {
    Peer host, client;
    const Identity id = identityNumber(1);
    registerHost(host, id);
    clock_.advance(seconds(25));
    registerHost(host, id);  // the host's refresh
    // Now 54.9 s after the first Register, which alone would have run out at 30 s, so the refresh
    // at 25 s is what keeps the host known.
    clock_.advance(seconds(29.9));
    introduce(host, client, id, 1);
    // Exactly 30 s after the refresh the entry is already gone. The introduction 0.1 s earlier did
    // not extend it.
    clock_.advance(seconds(0.1));
    EXPECT_EQ(serverErrorFor(client, id.id, 2), kServerErrorUnknownHost);
    // Coming back takes a Register newer than the last one seen.
    registerHost(host, id);
    introduce(host, client, id, 3);
}

TEST_F(RendezvousServerTest, RelayPairEndsAfterSixtySecondsOfSilence) {
    Peer host, client;
    const Identity id = introducedPair(host, client, 5);
    const Bytes datagram = wrapRelay(5, test::bytesOf("keepalive"));
    for (int i = 0; i < 3; ++i) {
        // Three rounds make 179.7 s, far beyond the 30 s registration. Traffic from the client
        // alone is enough to keep the pair.
        clock_.advance(seconds(59.9));  // the pair outlives the registration while in use
        client.send(server(), datagram);
        ASSERT_TRUE(host.receive()) << "round " << i;
    }
    // A silence of exactly 60 s ends the pair, where 59.9 s did not.
    clock_.advance(seconds(60));
    client.send(server(), datagram);
    // The sentinel: a fresh registration and introduction, whose answers follow in order.
    registerHost(host, id);
    introduce(host, client, id, 6);
    EXPECT_TRUE(host.nothingWaiting());
}

TEST_F(RendezvousServerTest, ReplayedRegisterFromElsewhereDoesNotMoveTheHost) {
    Peer host, attacker, client;
    const Identity id = identityNumber(1);
    // Kept as bytes so that the very same message, with the same timestamp and signature, can be
    // sent from another socket.
    const Bytes captured = registerBytes(id);
    host.send(server(), captured);
    ASSERT_EQ(host.receiveMessage().type, uint8_t(WireType::PublicEndpoint));
    attacker.send(server(), captured);

    client.send(server(), connectMessage(id.id, 8));
    EXPECT_EQ(host.receiveMessage().type, uint8_t(WireType::Introduce));
    EXPECT_EQ(client.receiveMessage().endpoint, host.endpoint());
    EXPECT_TRUE(attacker.nothingWaiting());

    // After the host has gone quiet, its old Register still cannot bring it back elsewhere.
    clock_.advance(seconds(31));
    attacker.send(server(), captured);
    EXPECT_EQ(serverErrorFor(client, id.id, 9), kServerErrorUnknownHost);
    EXPECT_TRUE(attacker.nothingWaiting());

    // A newer Register does move it: the host's NAT gave it a new endpoint.
    clock_.advance(seconds(1));
    registerHost(attacker, id);
    client.send(server(), connectMessage(id.id, 10));
    EXPECT_EQ(attacker.receiveMessage().type, uint8_t(WireType::Introduce));
    EXPECT_EQ(client.receiveMessage().endpoint, attacker.endpoint());
}

TEST_F(RendezvousServerTest, RequestsPerSourceAreRateLimited) {
    RendezvousLimits limits;
    // One request per second with a burst of three. While the clock stands still nothing is
    // refilled, so three of the four requests are answered.
    limits.requests = BucketRate{1, 3};
    start(limits);
    Peer client;
    const std::string unknown = identityNumber(1).id;
    for (int i = 0; i < 4; ++i) {
        client.send(server(), connectMessage(unknown, 1));
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(client.receiveMessage().type, uint8_t(WireType::ServerError));
    }
    clock_.advance(seconds(1));
    EXPECT_EQ(serverErrorFor(client, unknown, 1), kServerErrorUnknownHost);
    EXPECT_TRUE(client.nothingWaiting()) << "the fourth request was dropped";

    // Relayed datagrams do not count against the request rate.
    Peer host;
    // The Register and the Connect in introducedPair come from the same address and use up the
    // burst of two. The clock does not move after that, so the relay traffic below runs on an
    // empty bucket.
    limits.requests = BucketRate{1, 2};
    start(limits);
    introducedPair(host, client, 4);
    for (int i = 0; i < 5; ++i) {
        client.send(server(), wrapRelay(4, test::bytesOf("data")));
        ASSERT_TRUE(host.receive()) << i;
    }
}

TEST_F(RendezvousServerTest, OtherSourceAddressesKeepTheirOwnRate) {
    RendezvousLimits limits;
    limits.requests = BucketRate{1, 1};
    start(limits);
    std::unique_ptr<Peer> elsewhere;
    try {
        elsewhere = std::make_unique<Peer>(0x7F000002);  // 127.0.0.2
    } catch (const std::runtime_error&) {
        GTEST_SKIP() << "this system does not bind 127.0.0.2";
    }
    Peer probe;
    // A bind that succeeds does not prove which source address is used, so a second socket looks
    // at where the datagram really came from.
    elsewhere->send(probe.endpoint(), test::bytesOf("?"));
    const auto seen = probe.receive();
    if (!seen || seen->from.address != 0x7F000002) {
        // Wine binds an address missing from its adapter list to every interface instead.
        GTEST_SKIP() << "a socket bound to 127.0.0.2 does not send from it on this system";
    }
    Peer client;
    const std::string unknown = identityNumber(1).id;
    EXPECT_EQ(serverErrorFor(client, unknown, 1), kServerErrorUnknownHost);
    client.send(server(), connectMessage(unknown, 1));  // over the limit: dropped
    EXPECT_EQ(serverErrorFor(*elsewhere, unknown, 1), kServerErrorUnknownHost);
    EXPECT_TRUE(client.nothingWaiting());
}

TEST_F(RendezvousServerTest, RegistrationTableIsCapped) {
    RendezvousLimits limits;
    limits.maxRegistrations = 2;
    start(limits);
    Peer a, b, c;
    registerHost(a, identityNumber(1));
    registerHost(b, identityNumber(2));
    c.send(server(), registerBytes(identityNumber(3)));
    // The clock has not moved, so this is the first Register over again from the same endpoint. It
    // is answered as a refresh even though the table is full.
    registerHost(a, identityNumber(1));  // sentinel
    EXPECT_TRUE(c.nothingWaiting());
    EXPECT_EQ(server_->stats().registrations, 2u);

    // The overall cap is raised out of the way, so only the cap per address can refuse the second
    // host.
    limits.maxRegistrations = 10;
    limits.maxRegistrationsPerAddress = 1;
    start(limits);
    registerHost(a, identityNumber(1));
    b.send(server(), registerBytes(identityNumber(2)));  // the same address, 127.0.0.1
    registerHost(a, identityNumber(1));
    EXPECT_TRUE(b.nothingWaiting());
}

TEST_F(RendezvousServerTest, WithoutRoomForARelayPairBothSidesAreStillIntroduced) {
    RendezvousLimits limits;
    limits.maxRelays = 1;
    start(limits);
    Peer host, client;
    const Identity id = introducedPair(host, client, 1);
    // Token 1 holds the only relay slot. Token 2 still gets both introductions, since the two
    // sides may reach each other directly, but no pair is created for it.
    introduce(host, client, id, 2);
    EXPECT_EQ(server_->stats().relays, 1u);
    // Sent before the paired datagram from the same socket, so it would arrive first if it were
    // relayed.
    client.send(server(), wrapRelay(2, test::bytesOf("no pair")));
    client.send(server(), wrapRelay(1, test::bytesOf("paired")));
    const auto got = host.receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->bytes, wrapRelay(1, test::bytesOf("paired")));
}

TEST_F(RendezvousServerTest, IntroductionsPerHostAreRateLimited) {
    RendezvousLimits limits;
    // The introduction in introducedPair takes one of the burst of two and token 2 takes the
    // other. After that a second must pass for each further one.
    limits.introductions = BucketRate{1, 2};
    start(limits);
    Peer host, client;
    const Identity id = introducedPair(host, client, 1);
    introduce(host, client, id, 2);
    client.send(server(), connectMessage(id.id, 3));  // dropped: the host would punch again
    clock_.advance(seconds(1));
    introduce(host, client, id, 4);
    EXPECT_TRUE(host.nothingWaiting());
    EXPECT_TRUE(client.nothingWaiting());
}

TEST_F(RendezvousServerTest, JunkAndServerBoundRepliesAreDropped) {
    Peer peer;
    // Two kinds of input: bytes that are malformed or cut short, and well-formed messages that the
    // server does not accept from a peer, such as a bare Probe outside a relay.
    const std::vector<Bytes> junk = {
        {},
        {0x4F, 0x56, 0x01},
        {0x4F, 0x56, 0x02, 0x10},
        Bytes(3000, 0xAB),
        encodeWireMessage(WireMessage{.type = uint8_t(WireType::Probe), .token = 1}),
        encodeWireMessage(WireMessage{.type = uint8_t(WireType::PublicEndpoint)}),
        encodeWireMessage(WireMessage{.type = uint8_t(WireType::Introduce), .token = 1}),
        {0x4F, 0x56, 0x01, 0x12, 'A'},  // Connect cut short
    };
    for (const Bytes& b : junk) {
        peer.send(server(), b);
    }
    // The answer shows that the worker is still serving after the junk and that none of it drew a
    // reply.
    EXPECT_EQ(serverErrorFor(peer, identityNumber(1).id, 1), kServerErrorUnknownHost);
    EXPECT_TRUE(peer.nothingWaiting());
}

TEST(RendezvousServerOpen, TakenPortIsReported) {
    // Stays in scope to the end of the test, which keeps the port taken while the server tries to
    // bind it.
    UdpSocket holder;
    const uint16_t port = holder.open(0);
    RendezvousServerConfig config;
    config.listen.port = port;
    // Without a STUN socket, the rendezvous port is the only one that can cause the error.
    config.stunPort = std::nullopt;
    try {
        RendezvousServer server(config);
        FAIL() << "bound a taken port";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "UDP port " + std::to_string(port) + " is in use");
    }
}

TEST(RendezvousServerOpen, NoStunResponderWhenTurnedOff) {
    RendezvousServerConfig config;
    config.listen = Endpoint{kLoopback, 0};
    // No value turns the responder off, whereas 0 would bind it to any free port.
    config.stunPort = std::nullopt;
    RendezvousServer server(config);
    // Port 0 was configured, so a nonzero result shows that the port really bound is reported.
    EXPECT_NE(server.port(), 0);
    EXPECT_EQ(server.stunPort(), 0);
}

}  // namespace
}  // namespace ov
