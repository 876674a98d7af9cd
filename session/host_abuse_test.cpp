// The host against senders that hope to use it: spoofed introductions and offers that would
// make it punch at a crowd, floods of hellos and probes, and a hello that would end the
// admitted session. Real sockets on loopback; the host's clock stands unless a test moves it.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "net/endpoint_text.hpp"
#include "session/fake_signaling.hpp"
#include "session/host_test_support.hpp"
#include "signal/json.hpp"
#include "signal/signal_message.hpp"
#include "tests/support/long_introduce.hpp"

namespace ov {
namespace {

using namespace std::chrono_literals;
using test::FakeSignaling;
using test::kLoopbackAddress;
using test::kTestPin;
using test::ScriptedClient;
using test::TestHost;

constexpr uint64_t kToken = 0x0BAD'5EED'0000'0001;

struct ProbeCount {
    size_t probes = 0;
    size_t bytes = 0;
    std::set<uint64_t> tokens;
};

// The probes (not replies) among what the client got, waiting until `quiet` passes with none
// (for the first, a loaded machine's generous 10 s: what it starts from may still be queued).
ProbeCount probesReceived(ScriptedClient& client, std::chrono::milliseconds quiet) {
    ProbeCount count;
    for (;;) {
        std::optional<Bytes> d = client.nextDatagram(
            [](const Bytes& b) { return peekWireType(b.data(), b.size()) == int(WireType::Probe); },
            count.probes == 0 ? std::chrono::milliseconds(10'000) : quiet);
        if (!d)
            return count;
        const WireMessage m = decodeWireMessage(*d);
        if (m.isReply)
            continue;
        ++count.probes;
        count.bytes += d->size();
        count.tokens.insert(m.token);
    }
}

// A host registered with a "rendezvous server" that is a plain socket: what the test sends
// from it is what the host takes as the server's.
struct HostWithServer {
    HostWithServer() {
        WireMessage answer;
        answer.type = uint8_t(WireType::PublicEndpoint);
        answer.endpoint = Endpoint{kLoopbackAddress, host.port()};
        fromServer(encodeWireMessage(answer));
        EXPECT_TRUE(host.events.waitForLogStarting("registered with server").size() > 0);
    }
    ScriptedClient server{1};  // never sends to the host on its own
    TestHost host{"127.0.0.1:" + std::to_string(server.path().endpoint.port)};

    void fromServer(const Bytes& d) {
        const Endpoint from = server.path().endpoint;
        host.onLoop([&](HostSession::Impl& impl) { impl.onDatagram(d, from); });
    }
};

TEST(HostAbuse, AnIntroductionOf255EndpointsIsPunchedAtEightForTwoBytesPerByte) {
    HostWithServer setup;
    ScriptedClient sink(1);  // bound to every local address: 127.0.0.x:port all reach it
    const uint16_t port = sink.path().endpoint.port;
    std::vector<Endpoint> listed;
    for (uint32_t i = 0; i < 255; ++i)
        listed.push_back(Endpoint{0x7F000002 + i, port});
    const Bytes introduce = test::longIntroduce(kToken, Endpoint{kLoopbackAddress, port}, listed);
    const size_t received = introduce.size();
    ASSERT_EQ(received, 1550u);
    setup.fromServer(introduce);
    const ProbeCount count = probesReceived(sink, 1500ms);
    // Eight targets, as many rounds as 2 x 1550 bytes buy (18 x 8 probes of 21 bytes), and
    // what is left in three more to the first.
    EXPECT_EQ(count.probes, 18u * 8u + 3u);
    EXPECT_LE(count.bytes, 2 * received);
}

TEST(HostAbuse, AnOfferOf32CandidatesIsPunchedAtEightForTwoBytesPerByte) {
    const FakeSignaling server(
        [](const std::string&, const std::string&) { return std::vector<std::string>{}; });
    TestHost host("wss://signal.test", server.connector());
    ScriptedClient sink(1);
    const uint16_t port = sink.path().endpoint.port;
    std::vector<std::string> candidates;
    for (uint32_t i = 0; i < 32; ++i)
        candidates.push_back(formatEndpoint(Endpoint{0x7F000002 + i, port}));
    // What the client sends; the server adds its "sid" before the host sees it.
    const std::string text = makeOffer(77, candidates);
    const std::string forwarded = makeForwardedOffer("sid-of-the-server", "77", candidates);
    ASSERT_TRUE(test::pollUntil([&] { return !server.urls().empty(); }));
    server.push({forwarded});
    const ProbeCount count = probesReceived(sink, 1500ms);
    EXPECT_GE(count.probes, 8u) << "eight targets, at least one round";
    EXPECT_LE(count.bytes, 2 * text.size());
}

TEST(HostAbuse, PunchRunsAtOnceAreCapped) {
    HostWithServer setup;
    ScriptedClient sink(1);
    for (uint64_t i = 0; i < 40; ++i)
        // Listing the endpoint again costs 6 bytes and buys a second round over the 3 s.
        setup.fromServer(
            test::longIntroduce(kToken + i, sink.path().endpoint, {sink.path().endpoint}));
    const ProbeCount count = probesReceived(sink, 1500ms);
    EXPECT_EQ(count.tokens.size(), PunchLimits{}.maxRuns);
    EXPECT_TRUE(
        setup.host.events.waitForLogStarting("punch refused (1 since the last line, 16 runs")
            .size() > 0);
    size_t lines = 0;
    for (const std::string& line : setup.host.events.logs())
        lines += line.rfind("punch refused", 0) == 0 ? 1 : 0;
    EXPECT_EQ(lines, 1u) << "24 refusals in one second of the host's clock, one line";
}

TEST(HostAbuse, AFloodOfNewKeysFromOneSourceGetsItsBurstAndOthersStillConnect) {
    TestHost host;
    host.onLoop([&](HostSession::Impl& impl) {
        for (int i = 0; i < 1000; ++i) {
            EphemeralKeyPair key = makeEphemeralKeyPair();
            const Bytes hello = encodeWireMessage(makeHandshakeHello(key));
            impl.onDatagram(hello, Endpoint{0x7F000002, uint16_t(2000 + i)});
        }
        for (uint32_t i = 0; i < 1000; ++i) {
            EphemeralKeyPair key = makeEphemeralKeyPair();
            const Bytes hello = encodeWireMessage(makeHandshakeHello(key));
            impl.onDatagram(hello, Endpoint{0x7F100000 + i, 2000});
        }
    });
    // 64 from the one source, then the strangers' burst of 150 shared by everyone.
    EXPECT_EQ(host.state().peers, 150u);
    ScriptedClient late(host.port());
    late.sendHello();
    ASSERT_TRUE(late.sync());
    for (const Bytes& d : late.takeDatagrams())
        EXPECT_NE(peekWireType(d.data(), d.size()), int(WireType::HandshakeReply))
            << "nothing left for a stranger while the clock stands";
    host.clock.advance(1'000'000'000);
    EXPECT_TRUE(late.connect(kTestPin));
}

TEST(HostAbuse, ASourceThatCompletedAHandshakeKeepsItsShareDuringAFlood) {
    TestHost host;
    ScriptedClient first(host.port());
    ASSERT_TRUE(first.connect(kTestPin));
    host.onLoop([&](HostSession::Impl& impl) {
        for (uint32_t i = 0; i < 1000; ++i) {
            EphemeralKeyPair key = makeEphemeralKeyPair();
            const Bytes hello = encodeWireMessage(makeHandshakeHello(key));
            impl.onDatagram(hello, Endpoint{0x7F100000 + i, 2000});
        }
    });
    // 127.0.0.1 completed a handshake: another client from there still gets one, and the
    // admitted client's restart on its own port too.
    ScriptedClient second(host.port());
    EXPECT_TRUE(second.handshake());
    ASSERT_TRUE(first.handshake());
    const std::optional<Packet> result = first.auth(kTestPin);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->accepted);
}

TEST(HostAbuse, ARepeatedHelloGetsTheCachedReplyAFewTimesASecond) {
    TestHost host;
    ScriptedClient client(host.port());
    ASSERT_TRUE(client.helloForReply());
    for (int i = 0; i < 50; ++i)
        client.sendHello();
    ASSERT_TRUE(client.sync());
    size_t replies = 0;
    for (const Bytes& d : client.takeDatagrams())
        replies += peekWireType(d.data(), d.size()) == int(WireType::HandshakeReply) ? 1 : 0;
    EXPECT_EQ(replies, size_t(HelloLimits{}.cachedReplies.burst));
    host.clock.advance(1'000'000'000);
    EXPECT_TRUE(client.helloForReply()) << "the next second has room again";
}

TEST(HostAbuse, ASpoofedHelloFromTheAdmittedEndpointLeavesTheSessionAsItWas) {
    TestHost host;
    ScriptedClient client(host.port());
    ASSERT_TRUE(client.connect(kTestPin));
    const Endpoint spoofed = client.path().endpoint;
    host.onLoop([&](HostSession::Impl& impl) {
        EphemeralKeyPair key = makeEphemeralKeyPair();
        const Bytes hello = encodeWireMessage(makeHandshakeHello(key));
        impl.onDatagram(hello, spoofed);
    });
    EXPECT_EQ(host.state().authenticated, 1u);
    EXPECT_EQ(host.state().currentClient, client.path());
    // The reply to the spoofed hello reached the client's socket, which ignores it.
    for (int i = 0; i < 3; ++i) {
        host.clock.advance(2'500'000'000);  // past the peer time-out in all, unless heard
        client.ping(uint64_t(10 + i));
        const std::optional<Packet> pong = client.nextPacket(PacketType::Pong);
        ASSERT_TRUE(pong) << i;
        EXPECT_EQ(pong->echoTime, uint64_t(10 + i));
    }
    EXPECT_EQ(host.events.gone(), 0);
    EXPECT_EQ(host.events.connected().size(), 1u);
}

TEST(HostAbuse, ProbesAreAnsweredAtABoundedRatePerSource) {
    TestHost host;
    ScriptedClient client(host.port());
    for (int i = 0; i < 400; ++i) {
        WireMessage probe;
        probe.type = uint8_t(WireType::Probe);
        probe.token = kToken;
        probe.probeTime = uint64_t(i);
        client.send(probe);
        if (i % 50 == 49)
            std::this_thread::sleep_for(5ms);  // no socket buffer overflows on the way
    }
    size_t replies = 0;
    while (client.nextDatagram(
        [](const Bytes& d) { return peekWireType(d.data(), d.size()) == int(WireType::Probe); },
        1000ms))
        ++replies;
    EXPECT_EQ(replies, 200u) << "the burst while the clock stands";
    host.clock.advance(1'000'000'000);
    EXPECT_TRUE(client.sync());
}

}  // namespace
}  // namespace ov
